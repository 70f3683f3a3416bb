/*
 * Owns the node objects of one view and keeps two lists of them: all objects in creation order,
 * and the top-level ones in the order of their rows. Adding a node changes these lists but no row.
 * The rows are discarded when the outermost batch opens and counted afresh from the top-level list
 * when it closes. A node on its way out reports to Forget, so that the view can drop its pointer
 * to it.
 */
#include "controls/treeview/VTNTreeNodes.h"

#include "controls/treeview/VTNTreeNode.h"
#include "controls/treeview/VTNodeTreeView.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace ui {

namespace {

[[noreturn]] void IndexError(int index)
{
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

// Oldest first, as the nodes were made.
void DestroyInOrder(std::vector<std::unique_ptr<TVTNTreeNode>> nodes)
{
    // Freed one by one because the standard leaves open in which order a vector destroys its
    // elements.
    for (auto& node : nodes)
        node.reset();
}

} // namespace

TVTNTreeNodes::TVTNTreeNodes(TVTNodeTreeView* tree) : Tree_(tree) {}

TVTNTreeNodes::~TVTNTreeNodes()
{
    DestroyAll();
}

TVTNTreeNode* TVTNTreeNodes::Create(const QStringList& texts)
{
    // The constructor is private to the nodes' friends, so make_unique cannot reach it.
    AllNodes_.push_back(std::unique_ptr<TVTNTreeNode>(new TVTNTreeNode(this, texts)));
    return AllNodes_.back().get();
}

TVTNTreeNode* TVTNTreeNodes::Add(TVTNTreeNode* sibling, const QStringList& texts)
{
    TVTNTreeNode* node = Create(texts);
    node->SetParent(sibling != nullptr ? sibling->Parent() : nullptr);
    return node;
}

TVTNTreeNode* TVTNTreeNodes::AddChild(TVTNTreeNode* parent, const QStringList& texts)
{
    TVTNTreeNode* node = Create(texts);
    node->SetParent(parent);
    return node;
}

TVTNTreeNode* TVTNTreeNodes::AddObject(TVTNTreeNode* sibling, const QStringList& texts, void* data)
{
    TVTNTreeNode* node = Add(sibling, texts);
    node->Data = data;
    return node;
}

void TVTNTreeNodes::BeginUpdate()
{
    ++UpdateCount_;
    Tree_->BeginTreeUpdate();
    // An init hook runs with the count already raised, so a batch opened inside it goes from 1 to
    // 2 and leaves the rows being bound alone.
    if (UpdateCount_ == 1)
        Tree_->DiscardNodes();
}

void TVTNTreeNodes::EndUpdate()
{
    --UpdateCount_;
    // With two nested batches the inner call gets here with count 1 and does nothing; the outer
    // one arrives with 0 and rebuilds once.
    Rebuild();
    Tree_->EndTreeUpdate();
    if (UpdateCount_ == 0 && !Tree_->IsDestroying())
        Tree_->viewport()->update();
}

void TVTNTreeNodes::Rebuild()
{
    if (UpdateCount_ != 0 || Tree_->IsDestroying())
        return;
    Tree_->ShowRoots(RootCount());
}

void TVTNTreeNodes::Clear()
{
    BeginUpdate();
    Tree_->DiscardNodes();
    struct Finish {
        TVTNTreeNodes* self;
        ~Finish()
        {
            self->OwnsNodes_ = false;
            // Forget left the freed nodes in this list, so it has to be emptied before EndUpdate
            // counts the rows from it.
            self->RootNodes_.clear();
            self->EndUpdate();
        }
    } finish{this};
    // While this is set, Forget skips the search of the root list for each node.
    OwnsNodes_ = true;
    // The exchange empties the member first, so Count() is already 0 while the nodes are being
    // destroyed.
    DestroyInOrder(std::exchange(AllNodes_, {}));
}

void TVTNTreeNodes::DestroyAll()
{
    OwnsNodes_ = true;
    DestroyInOrder(std::exchange(AllNodes_, {}));
    RootNodes_.clear();
}

TVTNTreeNode* TVTNTreeNodes::Item(int index) const
{
    if (index < 0 || index >= Count())
        IndexError(index);
    return AllNodes_[static_cast<size_t>(index)].get();
}

TVTNTreeNode* TVTNTreeNodes::Root(int index) const
{
    if (index < 0 || index >= RootCount())
        IndexError(index);
    return RootNodes_[static_cast<size_t>(index)];
}

void TVTNTreeNodes::Delete(TVTNTreeNode* node)
{
    // Nodes are mostly deleted newest first, so search from the end.
    const auto it = std::find_if(AllNodes_.rbegin(), AllNodes_.rend(),
                                 [node](const std::unique_ptr<TVTNTreeNode>& owned) { return owned.get() == node; });
    // Just the pointer is compared, so null or a node of another collection changes nothing.
    if (it == AllNodes_.rend())
        return;
    // Out of the list first: the node's destructor tells the view, which may
    // look at the collection again.
    std::unique_ptr<TVTNTreeNode> doomed = std::move(*it);
    // The base of a reverse iterator lies one element further on, hence the step: for the last of
    // 3 nodes it.base() is the end, while next(it).base() is position 2.
    AllNodes_.erase(std::next(it).base());
    doomed.reset();
}

void TVTNTreeNodes::Forget(TVTNTreeNode* node)
{
    Tree_->NodeForgotten(this, node);
    if (OwnsNodes_)
        return;
    RemoveRoot(node);
}

void TVTNTreeNodes::AppendRoot(TVTNTreeNode* node)
{
    if (node->IsRoot_)
        return;
    // The flag mirrors membership in RootNodes_, which keeps a node from getting two rows.
    node->IsRoot_ = true;
    RootNodes_.push_back(node);
}

void TVTNTreeNodes::RemoveRoot(TVTNTreeNode* node)
{
    if (!node->IsRoot_)
        return;
    node->IsRoot_ = false;
    const auto it = std::find(RootNodes_.begin(), RootNodes_.end(), node);
    if (it != RootNodes_.end())
        RootNodes_.erase(it);
}

} // namespace ui
