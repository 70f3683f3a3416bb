/*
 * Shows the node objects in a Qt tree view and turns Qt's clicks, keys and edits into calls of the
 * assigned handlers. The model fetches texts, hints and images through this class, and the
 * delegate asks it for colours and cell widths. Structure changes are held back by two counters,
 * the view's own and the one in the node collection, and both are raised while an init hook runs.
 * A check click arrives from the model, goes to the row's slot first, then to its relatives, then
 * to the node object, and reaches the handler last.
 */
#include "controls/treeview/VTNodeTreeView.h"

#include "controls/treeview/VTNTreeNode.h"
#include "controls/treeview/VTNTreeNodes.h"
#include "controls/treeview/VTNodeDelegate.h"
#include "controls/treeview/VTNodeModel.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

#include <functional>
#include <vector>

namespace ui {

namespace {

QString CsvField(const QString& text)
{
    QString quoted = text;
    // Quotes inside the text are doubled and the whole field is quoted, so commas and line breaks
    // stay part of it: say "hi" becomes "say ""hi""".
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QString RtfText(const QString& text)
{
    QString result;
    for (const QChar c : text) {
        if (c == u'\\' || c == u'{' || c == u'}')
            result += u'\\' + QString(c);
        else if (c == u'\n')
            result += QStringLiteral("\\line ");
        else if (c.unicode() > 127)
            result += QStringLiteral("\\u%1?").arg(static_cast<qint16>(c.unicode()));
        else
            result += c;
    }
    return result;
}

} // namespace

TVTNodeTreeView::TVTNodeTreeView(QWidget* parent)
    : QTreeView(parent), Nodes_(std::make_unique<TVTNTreeNodes>(this)), Model_(new TVTNodeModel(this))
{
    setModel(Model_);
    setItemDelegate(new TVTNodeDelegate(this));
    setSelectionBehavior(SelectRows);
    setEditTriggers(NoEditTriggers);
    // Multi-line rows have heights of their own, so Qt must not take the first row's height for
    // all.
    setUniformRowHeights(false);
    setSortingEnabled(false);
    header()->setSectionsMovable(false);
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(false);
    header()->setStretchLastSection(false);
    connect(header(), &QHeaderView::sectionClicked, this, [this](int index) {
        if (OnHeaderClick)
            OnHeaderClick(this, index);
    });
    // Has to follow setModel, which creates the selection model; setting another model later would
    // bring a new one without this connection.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &TVTNodeTreeView::SelectionChanged);
    connect(header(), &QHeaderView::sectionResized, this, &TVTNodeTreeView::CellWidthsChanged);
}

TVTNodeTreeView::~TVTNodeTreeView()
{
    // Rebuild and EndUpdate test this flag, so a batch that ends during the teardown does not
    // build rows again.
    Destroying_ = true;
    // The node objects go before the rows that point at them.
    Model_->Discard();
    // Discard has just cut the links between slots and objects. The nodes are freed here, while
    // the view's members still exist, because the collection calls NodeForgotten for a node that
    // goes.
    Nodes_.reset();
}

int TVTNodeTreeView::CellWidth(const QModelIndex& index) const
{
    int width = header()->sectionSize(index.column());
    // The indentation takes its room from whichever section is shown first. With a section of 200,
    // an indentation of 20, decorated roots and a row two levels down, depth is 3 and 140 remain.
    // The result can be negative for a narrow section; the delegate raises it to at least 1.
    if (header()->visualIndex(index.column()) == 0) {
        int depth = rootIsDecorated() ? 1 : 0;
        for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
            ++depth;
        width -= depth * indentation();
    }
    return width;
}

void TVTNodeTreeView::drawRow(QPainter* painter, const QStyleOptionViewItem& options, const QModelIndex& index) const
{
    // The row is painted first, since its cell backgrounds would otherwise cover the grid lines.
    QTreeView::drawRow(painter, options, index);
    if (!VertGridLines_ && !HorzGridLines_)
        return;
    painter->save();
    painter->setPen(palette().color(QPalette::Dark));
    const QRect row = options.rect;
    if (VertGridLines_) {
        for (int visual = 0; visual < header()->count(); ++visual) {
            const int logical = header()->logicalIndex(visual);
            if (header()->isSectionHidden(logical))
                continue;
            // The last pixel inside the section: one that starts at 100 and is 50 wide gets its
            // line at 149.
            const int x = header()->sectionViewportPosition(logical) + header()->sectionSize(logical) - 1;
            painter->drawLine(x, row.top(), x, row.bottom());
        }
    }
    if (HorzGridLines_)
        painter->drawLine(row.left(), row.bottom(), row.right(), row.bottom());
    painter->restore();
}

void TVTNodeTreeView::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const
{
    // A selected row keeps the selection colour the row panel gave it.
    if (TVTNTreeNode* node = NodeAt(index); node != nullptr && !selectionModel()->isSelected(index)) {
        // The handler takes both colours, but just the cell colour is used here. If it changes
        // nothing, the area gets the palette's base colour.
        QColor cell = palette().color(QPalette::Base);
        QColor text = palette().color(QPalette::Text);
        // Asking for a colour raises the view's event; it changes nothing of the view itself.
        const_cast<TVTNodeTreeView*>(this)->DoGetCellColor(node, TreeColumn(0), cell, text, false);
        painter->fillRect(rect, cell);
    }
    // The lines go over the fill above and under the expand marks that the base class draws.
    if (TreeLines_)
        DrawTreeLines(painter, rect, index);
    QTreeView::drawBranches(painter, rect, index);
}

// Works from the row outwards: its own elbow is drawn next to the cell, then one vertical line per
// ancestor further left, each a full step apart.
void TVTNodeTreeView::DrawTreeLines(QPainter* painter, const QRect& rect, const QModelIndex& index) const
{
    const int step = indentation();
    std::vector<QModelIndex> chain; // the row, then its parents
    for (QModelIndex i = index; i.isValid(); i = i.parent())
        chain.push_back(i);
    // The chain has one entry per level, counting the row itself. Without root decoration the top
    // level has no branch column, so it is taken off and a top-level row draws nothing.
    const int levels = static_cast<int>(chain.size()) - (rootIsDecorated() ? 0 : 1);
    if (levels <= 0)
        return;
    const auto hasNextSibling = [this](const QModelIndex& i) { return i.row() + 1 < model()->rowCount(i.parent()); };
    painter->save();
    painter->setPen(palette().color(QPalette::Dark));
    // For a row one level down with decorated roots, a step of 20 and rect.left() at 0, levels is
    // 2, right is 40 and ownX is 29; the line of its parent then falls at 40 - 20 - 10 - 1 = 9.
    const int right = rect.left() + levels * step;
    const int midY = rect.top() + rect.height() / 2;
    // The row's own level: a line in from above, on down when a sibling follows, and across to the row.
    const int ownX = right - step / 2 - 1;
    const bool mark = model()->hasChildren(index);
    const int gap = mark ? 6 : 0; // room for the expand mark
    // The first top-level row has nothing above it to connect to.
    if (index.parent().isValid() || index.row() > 0)
        painter->drawLine(ownX, rect.top(), ownX, midY - gap);
    if (hasNextSibling(index))
        painter->drawLine(ownX, midY + gap, ownX, rect.bottom());
    painter->drawLine(ownX + gap, midY, right - 1, midY);
    // The levels of the parents: a line down wherever a parent has a sibling still to come.
    for (int level = 1; level < levels; ++level) {
        // Entry level of the chain is the ancestor that many steps up, which matches a column that
        // many steps to the left.
        const QModelIndex parent = chain[static_cast<std::size_t>(level)];
        if (!hasNextSibling(parent))
            continue;
        const int x = right - level * step - step / 2 - 1;
        painter->drawLine(x, rect.top(), x, rect.bottom());
    }
    painter->restore();
}

void TVTNodeTreeView::SetDefaultNodeHeight(int height)
{
    // This is a lower limit that the delegate applies in sizeHint; taller rows keep their height.
    // A new layout is needed because the view remembers row heights.
    DefaultNodeHeight_ = height;
    scheduleDelayedItemsLayout();
}

void TVTNodeTreeView::SetShowTreeLines(bool on)
{
    TreeLines_ = on;
    viewport()->update();
}

void TVTNodeTreeView::keyboardSearch(const QString& search)
{
    if (search.isEmpty() || model() == nullptr)
        return;
    // Keys typed in quick succession make one text to search for.
    if (!SearchTime_.isValid() || SearchTime_.elapsed() > QApplication::keyboardInputInterval())
        SearchText_.clear();
    // Restarted with each key, so the pause is measured from the last key and not from the first.
    SearchTime_.restart();
    SearchText_ += search;

    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    std::vector<QModelIndex> rows; // every row in the order the tree shows them when all are open
    // Walks closed branches as well. Asking for the index and row count of each row binds it and
    // counts its children, so a search runs the init hooks of rows that were not asked for before.
    const std::function<void(const QModelIndex&)> collect = [&](const QModelIndex& parent) {
        for (int row = 0; row < model()->rowCount(parent); ++row) {
            const QModelIndex child = model()->index(row, column, parent);
            rows.push_back(child);
            // The descent goes through column 0 whatever the current column is, because rowCount()
            // is 0 for other columns.
            collect(model()->index(row, 0, parent));
        }
    };
    collect(rootIndex());
    if (rows.empty())
        return;
    std::size_t start = 0;
    const QModelIndex current = currentIndex();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].row() == current.row() && rows[i].parent() == current.parent())
            start = i;
    // A new search begins after the current row; a longer text may still match it.
    if (SearchText_.size() == search.size() && current.isValid())
        ++start;
    // Goes round the list once. With 5 rows and the last one current, a new search has start 5;
    // the modulo turns that into row 0, and the current row is tried last.
    for (std::size_t n = 0; n < rows.size(); ++n) {
        const QModelIndex candidate = rows[(start + n) % rows.size()];
        if (!candidate.data().toString().startsWith(SearchText_, Qt::CaseInsensitive))
            continue;
        // A hit may lie in a closed branch, so its ancestors are opened before it is made current.
        for (QModelIndex parent = candidate.parent(); parent.isValid(); parent = parent.parent())
            expand(parent);
        setCurrentIndex(candidate);
        scrollTo(candidate);
        return;
    }
}

void TVTNodeTreeView::CellWidthsChanged()
{
    // Multi-line texts wrap at the cell width, so a resized section can change row heights.
    scheduleDelayedItemsLayout();
}

int TVTNodeTreeView::TreeColumn(int modelColumn) const
{
    // The value -1 stands for a tree without columns. Handlers and CellText receive it in place of
    // model column 0.
    return Model_->Captions().isEmpty() ? -1 : modelColumn;
}

QStringList TVTNodeTreeView::Columns() const
{
    return Model_->Captions();
}

void TVTNodeTreeView::SetColumns(const QStringList& captions)
{
    Model_->SetCaptions(captions);
    // A new set of captions can bring new header sections, which need their resize mode set.
    ApplyAutoSizeColumn();
}

int TVTNodeTreeView::ColumnCount() const
{
    return static_cast<int>(Model_->Captions().size());
}

QString TVTNodeTreeView::ColumnCaption(int column) const
{
    return Model_->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
}

void TVTNodeTreeView::SetColumnCaption(int column, const QString& caption)
{
    // The model refuses a column outside the captions, so such a call changes nothing.
    Model_->setHeaderData(column, Qt::Horizontal, caption, Qt::DisplayRole);
}

void TVTNodeTreeView::SetAutoSizeColumn(int column)
{
    AutoSizeColumn_ = column;
    ApplyAutoSizeColumn();
}

void TVTNodeTreeView::ApplyAutoSizeColumn()
{
    // A number that matches no section, such as -1, leaves all of them resizable by hand.
    for (int c = 0; c < header()->count(); ++c)
        header()->setSectionResizeMode(c, c == AutoSizeColumn_ ? QHeaderView::Stretch : QHeaderView::Interactive);
}

void TVTNodeTreeView::SetShowVertGridLines(bool on)
{
    VertGridLines_ = on;
    viewport()->update();
}

void TVTNodeTreeView::SetShowHorzGridLines(bool on)
{
    HorzGridLines_ = on;
    viewport()->update();
}

void TVTNodeTreeView::SetImages(const QList<QIcon>& images)
{
    Images_ = images;
    viewport()->update();
}

QModelIndex TVTNodeTreeView::IndexOf(const TVTNTreeNode* node, int column) const
{
    // A node without a row has no slot, and the model turns that into an invalid index.
    return node != nullptr ? Model_->IndexOf(node->TreeNode_, column) : QModelIndex();
}

TVTNTreeNode* TVTNodeTreeView::NodeAt(const QModelIndex& index) const
{
    // NodeOf casts the index's pointer, so an index of another model must not get that far. An
    // invalid index has no model and also yields null.
    return index.model() == Model_ ? Model_->NodeOf(index) : nullptr;
}

QString TVTNodeTreeView::CellText(const TVTNTreeNode* node, int column) const
{
    if (column == -1)
        return node->Texts.isEmpty() ? QString() : node->Texts.first();
    // A node may hold fewer texts than there are columns; the remaining cells are empty.
    if (column >= 0 && column < node->Texts.size())
        return node->Texts.at(column);
    return {};
}

QString TVTNodeTreeView::CellHint(TVTNTreeNode* node, int column)
{
    QString hint;
    if (OnGetHint)
        OnGetHint(this, node, column, hint);
    return hint;
}

int TVTNodeTreeView::CellImageIndex(const TVTNTreeNode* node, int column, TImageKind kind) const
{
    if (column != 0 || kind == ikOverlay)
        return -1;
    return kind == ikSelected ? node->SelectedIndex : node->ImageIndex();
}

void TVTNodeTreeView::DiscardNodes()
{
    Model_->Discard();
}

void TVTNodeTreeView::ShowRoots(int count)
{
    Model_->ShowRoots(count);
}

void TVTNodeTreeView::EndTreeUpdate()
{
    if (TreeUpdateCount_ > 0)
        --TreeUpdateCount_;
}

void TVTNodeTreeView::NodeForgotten(TVTNTreeNodes* sender, TVTNTreeNode* node)
{
    if (node != ChangedNode_)
        return;
    // Cleared before the handler runs, because the node is on its way out; the handler gets null
    // in its place.
    ChangedNode_ = nullptr;
    if (OnChange)
        OnChange(sender, nullptr);
}

void TVTNodeTreeView::PushCheckState(TVTNodeSlot* slot, TCheckState state)
{
    if (slot->CheckState == state)
        return;
    // The model answers the check role from the slot, so this is what the user sees; the node
    // object is updated by the callers.
    slot->CheckState = state;
    Model_->RowChanged(slot);
}

void TVTNodeTreeView::NodeChanged(TVTNodeSlot* slot)
{
    Model_->RowChanged(slot);
}

void TVTNodeTreeView::RunInitHook(void (TVTNodeTreeView::*hook)(TVTNTreeNode*), TVTNTreeNode* node)
{
    // Qt paints only from the event loop, so nothing is drawn while the hook
    // runs; the raised counters are what keeps its changes from rebuilding.
    BeginTreeUpdate();
    // Raised by hand because BeginUpdate would discard the rows on a count of 1, including the one
    // being bound.
    ++Nodes_->UpdateCount_;
    struct Lower {
        TVTNodeTreeView* view;
        ~Lower()
        {
            // Lowered without EndUpdate for the same reason: a rebuild would free the slot that
            // the model goes on to fill. As a destructor it also runs when the hook throws.
            --view->Nodes_->UpdateCount_;
            view->EndTreeUpdate();
        }
    } lower{this};
    (this->*hook)(node);
}

void TVTNodeTreeView::DoAfterEditNode(TVTNTreeNode* node, int column, const QString& text)
{
    if (OnAfterEditNode)
        OnAfterEditNode(this, node, column, text);
}

void TVTNodeTreeView::DoCanEditNode(TVTNTreeNode* node, int column, bool& allowed)
{
    if (OnCanEditNode)
        OnCanEditNode(this, node, column, allowed);
}

void TVTNodeTreeView::DoGetCellColor(TVTNTreeNode* node, int column, QColor& cellColor, QColor& textColor,
                                     bool selected)
{
    if (OnGetCellColor)
        OnGetCellColor(this, node, column, cellColor, textColor, selected);
}

// Called before a row's children are counted; with this empty body the children the object already
// has are the ones shown.
void TVTNodeTreeView::DoInitChildrenNode(TVTNTreeNode*) {}

void TVTNodeTreeView::DoInitNodeObject(TVTNTreeNode*) {}

void TVTNodeTreeView::DoNodePopup(TVTNTreeNode*, int, const QPoint&) {}

void TVTNodeTreeView::SelectionChanged()
{
    const QModelIndexList selected = selectionModel()->selectedRows();
    const QModelIndex current = selectionModel()->currentIndex();
    QModelIndex changed;
    // The current row counts if it is selected. If Ctrl+click has just deselected it while other
    // rows stay selected, the first of those is reported; with no selection the handler gets null.
    if (current.isValid() && selectionModel()->isRowSelected(current.row(), current.parent()))
        changed = current;
    else if (!selected.isEmpty())
        changed = selected.first();
    // Kept so that NodeForgotten can tell whether the node being removed is the one last reported.
    ChangedNode_ = NodeAt(changed);
    if (OnChange)
        OnChange(this, ChangedNode_);
}

void TVTNodeTreeView::CheckClicked(TVTNodeSlot* slot, TCheckState state)
{
    // The slot comes first, since TrackTriState reads the new state from it. The row must have an
    // object, which setData has checked.
    PushCheckState(slot, state);
    if (slot->CheckType == ctTriStateCheckBox)
        TrackTriState(slot);
    slot->Object->SetCheckState(state);
    if (OnCheckClick)
        OnCheckClick(this, slot->Object);
}

// Checking a tri-state row checks its check-box children and sets each
// tri-state ancestor from its children. The objects of the rows changed this
// way take the new state too, so a rebuild shows what the user saw.
void TVTNodeTreeView::TrackTriState(TVTNodeSlot* slot)
{
    SetChildrenState(slot, slot->CheckState);
    // The climb ends at the first ancestor that is not tri-state; those above it keep their state.
    for (TVTNodeSlot* parent = slot->Parent; parent != nullptr && parent->CheckType == ctTriStateCheckBox;
         parent = parent->Parent) {
        bool anyChecked = false;
        bool anyUnchecked = false;
        for (const auto& child : parent->Children) {
            if (child->CheckType != ctCheckBox && child->CheckType != ctTriStateCheckBox)
                continue;
            const TCheckState s = child->CheckState;
            // A mixed child is neither unchecked nor checked and so sets both flags: one such
            // child is enough to make the parent mixed, just like one checked beside one
            // unchecked.
            anyChecked |= s != csUncheckedNormal && s != csUncheckedPressed;
            anyUnchecked |= s != csCheckedNormal && s != csCheckedPressed;
        }
        if (!anyChecked && !anyUnchecked)
            break;
        SetTrackedState(parent, anyChecked && anyUnchecked ? csMixedNormal
                                : anyChecked               ? csCheckedNormal
                                                           : csUncheckedNormal);
    }
}

void TVTNodeTreeView::SetChildrenState(TVTNodeSlot* slot, TCheckState state)
{
    // Creates the child rows if they do not exist yet, so a branch that was never opened takes the
    // state too.
    Model_->CountChildren(slot);
    for (const auto& child : slot->Children) {
        // An unbound slot still has CheckType ctNone and would be skipped by the test below.
        Model_->Bind(child.get());
        if (child->CheckType != ctCheckBox && child->CheckType != ctTriStateCheckBox)
            continue;
        SetTrackedState(child.get(), state);
        // A plain check box takes the state but does not hand it on to its own children.
        if (child->CheckType == ctTriStateCheckBox)
            SetChildrenState(child.get(), state);
    }
}

void TVTNodeTreeView::SetTrackedState(TVTNodeSlot* slot, TCheckState state)
{
    PushCheckState(slot, state);
    // Stored straight in the object; OnCheckClick is raised for the clicked row and not for rows
    // changed this way.
    if (slot->Object != nullptr)
        slot->Object->CheckState_ = state;
}

bool TVTNodeTreeView::NewText(TVTNodeSlot* slot, int modelColumn, const QString& text)
{
    const int column = TreeColumn(modelColumn);
    // Without columns the shown text is the first one, so that is the one edited.
    const int position = column == -1 ? 0 : column;
    TVTNTreeNode* node = slot->Object;
    // An edit replaces a text but does not add one: a node with 2 texts refuses column 2.
    if (position >= node->Texts.size())
        return false;
    node->Texts[position] = text;
    // Gets the tree column, so in a tree without columns the handler sees -1 although text 0 was
    // changed.
    DoAfterEditNode(node, column, text);
    return true;
}

bool TVTNodeTreeView::WouldOpenEditor(const QModelIndex& index, EditTrigger trigger) const
{
    // A click on a selected cell only starts a timer that calls edit() again;
    // the editing events are asked once, when the editor is about to open.
    if (!index.isValid() || state() == EditingState || trigger == SelectedClicked)
        return false;
    if (!(Model_->flags(index) & Qt::ItemIsEditable))
        return false;
    // Qt passes AllEditTriggers when code calls edit(index), so that works although the
    // constructor turned the user's triggers off.
    return trigger == AllEditTriggers || editTriggers().testFlag(trigger);
}

bool TVTNodeTreeView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    if (WouldOpenEditor(index, trigger)) {
        TVTNTreeNode* node = NodeAt(index);
        if (node == nullptr)
            return false;
        const int column = TreeColumn(index.column());
        bool allowed = true;
        if (OnEditing)
            OnEditing(this, node, column, allowed);
        // Asked after OnEditing and given its answer, so it has the last word.
        DoCanEditNode(node, column, allowed);
        if (!allowed)
            return false;
    }
    // Triggers that open no editor also end up here, which lets Qt start its timer for a click on
    // a selected cell.
    return QTreeView::edit(index, trigger, event);
}

void TVTNodeTreeView::keyPressEvent(QKeyEvent* event)
{
    int key = event->key();
    Qt::KeyboardModifiers modifiers = event->modifiers();
    bool doDefault = true;
    // The handler works on these local values; the base class still gets the event as it came.
    if (OnKeyAction)
        OnKeyAction(this, key, modifiers, doDefault);
    if (doDefault)
        QTreeView::keyPressEvent(event);
    else
        event->accept();
    // Comes after the base class, whose own copy key puts just the current cell on the clipboard;
    // the selected rows then replace it. This also runs when the handler has turned the default
    // off.
    if (key == Qt::Key_C && modifiers.testFlag(Qt::ControlModifier))
        CopyToClipboard();
}

void TVTNodeTreeView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QTreeView::mousePressEvent(event);
        return;
    }
    // The view may run a nested event loop while it handles a press (an
    // editor, a drag); a second press arriving then is dropped.
    ++MouseDownDepth_;
    struct Lower {
        int& depth;
        ~Lower() { --depth; }
    } lower{MouseDownDepth_};
    if (MouseDownDepth_ == 1)
        QTreeView::mousePressEvent(event);
    else
        event->accept();
}

void TVTNodeTreeView::mouseReleaseEvent(QMouseEvent* event)
{
    // The depth is above 0 just while a press is still being handled, so this drops a release that
    // arrives in a nested event loop. An ordinary release finds 0 and goes on to Qt.
    if (event->button() == Qt::LeftButton && MouseDownDepth_ != 0) {
        event->accept();
        return;
    }
    QTreeView::mouseReleaseEvent(event);
}

void TVTNodeTreeView::contextMenuEvent(QContextMenuEvent* event)
{
    QTreeView::contextMenuEvent(event);
    // Unlike exec(), popup() returns at once, so DoNodePopup runs while the menu is already open.
    if (PopupMenu_ != nullptr)
        PopupMenu_->popup(event->globalPos());
    const QModelIndex index = indexAt(event->pos());
    // A click on the empty area passes a null node and column -1.
    DoNodePopup(NodeAt(index), index.isValid() ? TreeColumn(index.column()) : -1, event->globalPos());
    // Handled here: the window behind the view must not show a menu of its own.
    event->accept();
}

std::unique_ptr<QMimeData> TVTNodeTreeView::SelectedRowsMimeData() const
{
    QStringList plain;
    QStringList csv;
    QString html = QStringLiteral("<html><body><table>");
    QString rtf = QStringLiteral("{\\rtf1\\ansi\\deff0 ");
    const int columns = std::max(1, ColumnCount());
    // Rows come out in tree order, not in the order they were selected, and a selected row in a
    // closed branch is included.
    Model_->ForEachRow([&](TVTNodeSlot* slot) {
        if (slot->Object == nullptr || !selectionModel()->isSelected(Model_->IndexOf(slot)))
            return;
        QStringList cells;
        for (int c = 0; c < columns; ++c)
            cells << CellText(slot->Object, TreeColumn(c));
        plain << cells.join(u'\t');
        QStringList quoted;
        html += QStringLiteral("<tr>");
        for (const QString& cell : cells) {
            quoted << CsvField(cell);
            html += QStringLiteral("<td>") + cell.toHtmlEscaped() + QStringLiteral("</td>");
            rtf += RtfText(cell) + QStringLiteral("\\tab ");
        }
        html += QStringLiteral("</tr>");
        rtf += QStringLiteral("\\par ");
        csv << quoted.join(u',');
    });
    html += QStringLiteral("</table></body></html>");
    rtf += u'}';
    auto mime = std::make_unique<QMimeData>();
    mime->setText(plain.join(u'\n'));
    mime->setHtml(html);
    mime->setData(QStringLiteral("text/csv"), csv.join(u'\n').toUtf8());
    // Latin-1 loses nothing here, because RtfText has turned all characters above 127 into ASCII
    // escapes.
    mime->setData(QStringLiteral("text/rtf"), rtf.toLatin1());
    return mime;
}

void TVTNodeTreeView::CopyToClipboard()
{
    // The clipboard takes ownership of the mime data.
    QApplication::clipboard()->setMimeData(SelectedRowsMimeData().release());
}

} // namespace ui
