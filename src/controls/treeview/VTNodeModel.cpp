/*
 * Gives Qt a tree of slots that grows as it is asked for. A rebuild makes just the top-level
 * slots; index() ties a slot to its node object, and asking for a row's children creates their
 * slots. An index carries a raw slot pointer, so it must not be used after Discard or ShowRoots
 * has freed the slots. The check type and state are copied into the slot at binding and answered
 * from there, while texts, hints and images are read from the object through the view. Check
 * clicks and edits are handed to the view, which updates slot and object.
 */
#include "controls/treeview/VTNodeModel.h"

#include "controls/treeview/VTNTreeNode.h"
#include "controls/treeview/VTNTreeNodes.h"
#include "controls/treeview/VTNodeTreeView.h"

#include <QItemSelectionModel>

namespace ui {

namespace {

Qt::CheckState ToQt(TCheckState state)
{
    // Pressed states share the mark of their normal ones, so csCheckedPressed comes back from
    // FromQt as csCheckedNormal.
    switch (state) {
    case csCheckedNormal:
    case csCheckedPressed:
        return Qt::Checked;
    case csMixedNormal:
    case csMixedPressed:
        return Qt::PartiallyChecked;
    default:
        return Qt::Unchecked;
    }
}

TCheckState FromQt(Qt::CheckState state)
{
    switch (state) {
    case Qt::Checked:
        return csCheckedNormal;
    case Qt::PartiallyChecked:
        return csMixedNormal;
    default:
        return csUncheckedNormal;
    }
}

void Visit(const std::vector<std::unique_ptr<TVTNodeSlot>>& slots, const std::function<void(TVTNodeSlot*)>& visit)
{
    // The loops run over the live vectors, so the callback must not discard or rebuild the rows.
    for (const auto& slot : slots) {
        visit(slot.get());
        Visit(slot->Children, visit);
    }
}

} // namespace

TVTNodeModel::TVTNodeModel(TVTNodeTreeView* view) : QAbstractItemModel(view), View_(view) {}

TVTNodeModel::~TVTNodeModel()
{
    // When the view deletes this model the node objects are already gone; the view's destructor
    // has called Discard before that, so no slot is left here that would reach for them.
    Unbind(Roots_);
}

void TVTNodeModel::Discard()
{
    beginResetModel();
    // Done inside the reset, after which Qt treats its stored indexes as invalid; they hold
    // pointers to the slots freed here.
    Unbind(Roots_);
    Roots_.clear();
    endResetModel();
}

void TVTNodeModel::ShowRoots(int count)
{
    beginResetModel();
    Unbind(Roots_);
    Roots_.clear();
    Roots_.reserve(static_cast<size_t>(count));
    for (int row = 0; row < count; ++row) {
        auto slot = std::make_unique<TVTNodeSlot>();
        slot->Row = row;
        Roots_.push_back(std::move(slot));
    }
    endResetModel();
}

void TVTNodeModel::Unbind(std::vector<std::unique_ptr<TVTNodeSlot>>& slots)
{
    for (auto& slot : slots) {
        // An object that moved may have been bound to a second row since; its pointer then names
        // that other slot and must stay.
        if (slot->Object != nullptr && slot->Object->TreeNode_ == slot.get())
            slot->Object->TreeNode_ = nullptr;
        slot->Object = nullptr;
        Unbind(slot->Children);
    }
}

void TVTNodeModel::Bind(TVTNodeSlot* slot) const
{
    if (slot->Bound)
        return;
    // Set before the hook runs, so that an index requested from inside it does not bind the row a
    // second time. It also stays set when no object is found, which keeps the row empty.
    slot->Bound = true;
    const TVTNTreeNodes* nodes = View_->Nodes();
    TVTNTreeNode* object = nullptr;
    // The objects may have moved since the rows were counted; a row whose
    // object is gone stays empty until the next rebuild.
    if (slot->Parent == nullptr) {
        // With 3 rows counted and one root deleted since, row 2 fails the test 2 < 2 and gets no
        // object.
        if (slot->Row < nodes->RootCount())
            object = nodes->Root(slot->Row);
    } else if (slot->Parent->Object != nullptr && slot->Row < slot->Parent->Object->ChildCount()) {
        object = slot->Parent->Object->Child(slot->Row);
    }
    if (object == nullptr)
        return;
    slot->Object = object;
    // Runs before the values below are copied, so a check type, state or child set by the hook
    // already counts for this row.
    View_->RunInitHook(&TVTNodeTreeView::DoInitNodeObject, object);
    slot->HasChildren = object->ChildCount() > 0;
    slot->Multiline = object->Multiline;
    slot->CheckType = object->CheckType;
    slot->CheckState = object->CheckState();
    // Linked back last: when an object is bound for the first time, IsBound() is still false
    // during the hook.
    object->TreeNode_ = slot;
}

void TVTNodeModel::CountChildren(TVTNodeSlot* slot) const
{
    if (slot->ChildrenCounted)
        return;
    // Set first, so that a rowCount call from inside the hook does not count the children again.
    slot->ChildrenCounted = true;
    if (slot->Object == nullptr)
        return;
    // Children can be created as late as this: four nodes added to a childless object here become
    // four rows.
    View_->RunInitHook(&TVTNodeTreeView::DoInitChildrenNode, slot->Object);
    // Whatever the hook did, the count is the object's own.
    const int count = slot->Object->ChildCount();
    slot->Children.reserve(static_cast<size_t>(count));
    for (int row = 0; row < count; ++row) {
        auto child = std::make_unique<TVTNodeSlot>();
        child->Parent = slot;
        child->Row = row;
        slot->Children.push_back(std::move(child));
    }
}

TVTNodeSlot* TVTNodeModel::SlotOf(const QModelIndex& index) const
{
    // The pointer is cast unchecked, so the index must belong to this model and to the present
    // rows.
    return index.isValid() ? static_cast<TVTNodeSlot*>(index.internalPointer()) : nullptr;
}

TVTNTreeNode* TVTNodeModel::NodeOf(const QModelIndex& index) const
{
    const TVTNodeSlot* slot = SlotOf(index);
    return slot != nullptr ? slot->Object : nullptr;
}

QModelIndex TVTNodeModel::IndexOf(const TVTNodeSlot* slot, int column) const
{
    if (slot == nullptr)
        return {};
    // Unlike index(), this does not bind the row.
    return createIndex(slot->Row, column, const_cast<TVTNodeSlot*>(slot));
}

void TVTNodeModel::RowChanged(const TVTNodeSlot* slot)
{
    // The range spans all columns, so the whole row is repainted even when just its check mark
    // changed.
    Q_EMIT dataChanged(IndexOf(slot, 0), IndexOf(slot, columnCount() - 1));
}

void TVTNodeModel::ForEachRow(const std::function<void(TVTNodeSlot*)>& visit) const
{
    Visit(Roots_, visit);
}

void TVTNodeModel::SetCaptions(const QStringList& captions)
{
    if (captions.size() == Captions_.size()) {
        Captions_ = captions;
        // With no captions before and after, the range would run from 0 to -1, so nothing is
        // reported.
        if (!captions.isEmpty())
            Q_EMIT headerDataChanged(Qt::Horizontal, 0, static_cast<int>(captions.size()) - 1);
        return;
    }
    // A different column count changes every index; the rows and their
    // bindings stay as they are.
    beginResetModel();
    // Going from no captions to one also takes this path, although columnCount() stays 1:
    // TreeColumn then answers 0 instead of -1.
    Captions_ = captions;
    endResetModel();
}

QModelIndex TVTNodeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0 || column >= columnCount())
        return {};
    TVTNodeSlot* parentSlot = SlotOf(parent);
    // A reference, so that the size test below sees the slots CountChildren is about to add.
    const auto& slots = parentSlot != nullptr ? parentSlot->Children : Roots_;
    if (parentSlot != nullptr)
        CountChildren(parentSlot);
    if (row >= static_cast<int>(slots.size()))
        return {};
    TVTNodeSlot* slot = slots[static_cast<size_t>(row)].get();
    Bind(slot);
    return createIndex(row, column, slot);
}

QModelIndex TVTNodeModel::parent(const QModelIndex& child) const
{
    const TVTNodeSlot* slot = SlotOf(child);
    return slot != nullptr ? IndexOf(slot->Parent) : QModelIndex();
}

int TVTNodeModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return static_cast<int>(Roots_.size());
    // Children hang on column 0 alone, as is usual for Qt tree models.
    if (parent.column() != 0)
        return 0;
    TVTNodeSlot* slot = SlotOf(parent);
    CountChildren(slot);
    return static_cast<int>(slot->Children.size());
}

int TVTNodeModel::columnCount(const QModelIndex&) const
{
    // A tree without captions still needs one column to show its first text in.
    return std::max(1, static_cast<int>(Captions_.size()));
}

bool TVTNodeModel::hasChildren(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return !Roots_.empty();
    if (parent.column() != 0)
        return false;
    const TVTNodeSlot* slot = SlotOf(parent);
    // Until the children are counted the answer is the one noted at binding, so drawing an expand
    // mark does not run the children hook.
    return slot->ChildrenCounted ? !slot->Children.empty() : slot->HasChildren;
}

QVariant TVTNodeModel::data(const QModelIndex& index, int role) const
{
    const TVTNodeSlot* slot = SlotOf(index);
    // A row whose object was gone at binding shows empty cells.
    if (slot == nullptr || slot->Object == nullptr)
        return {};
    const int column = View_->TreeColumn(index.column());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return View_->CellText(slot->Object, column);
    case Qt::DecorationRole:
        return Decoration(index, slot->Object);
    case Qt::ToolTipRole: {
        const QString hint = View_->CellHint(slot->Object, column);
        return hint.isEmpty() ? QVariant() : QVariant(hint);
    }
    case Qt::CheckStateRole:
        if (index.column() == 0 && slot->CheckType != ctNone)
            return ToQt(slot->CheckState);
        return {};
    default:
        return {};
    }
}

QVariant TVTNodeModel::Decoration(const QModelIndex& index, const TVTNTreeNode* node) const
{
    // A QTreeView has no selection model until a model is set, hence the test for null.
    const QItemSelectionModel* selection = View_->selectionModel();
    const bool selected = selection != nullptr && selection->isSelected(index);
    const int image = View_->CellImageIndex(node, View_->TreeColumn(index.column()), selected ? ikSelected : ikNormal);
    // Any number outside the list means no image, including the -1 that CellImageIndex returns.
    if (image < 0 || image >= View_->Images().size())
        return {};
    return View_->Images().at(image);
}

bool TVTNodeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    TVTNodeSlot* slot = SlotOf(index);
    if (slot == nullptr || slot->Object == nullptr)
        return false;
    if (role == Qt::CheckStateRole) {
        View_->CheckClicked(slot, FromQt(static_cast<Qt::CheckState>(value.toInt())));
        return true;
    }
    if (role == Qt::EditRole)
        return View_->NewText(slot, index.column(), value.toString());
    return false;
}

Qt::ItemFlags TVTNodeModel::flags(const QModelIndex& index) const
{
    const TVTNodeSlot* slot = SlotOf(index);
    if (slot == nullptr)
        return Qt::NoItemFlags;
    // Editable everywhere: whether an edit opens is decided by the view's edit
    // triggers and its editing events, as in the tree component.
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
    // Qt's delegate ignores clicks on a check box whose item lacks this flag.
    if (index.column() == 0 && slot->CheckType != ctNone)
        result |= Qt::ItemIsUserCheckable;
    return result;
}

QVariant TVTNodeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // Reached for section 0 when there are no captions, since columnCount() reports one column
    // even then.
    if (section < 0 || section >= Captions_.size())
        return QString();
    return Captions_.at(section);
}

bool TVTNodeModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role)
{
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::EditRole) || section < 0 ||
        section >= Captions_.size())
        return false;
    Captions_[section] = value.toString();
    Q_EMIT headerDataChanged(Qt::Horizontal, section, section);
    return true;
}

} // namespace ui
