/*
 * Keeps the node objects of one view in two lists, all nodes in creation order and the top-level
 * ones, and has the view rebuild its rows when a batch ends. Creation puts a node in the full list
 * first and then gives it its place through SetParent. Changes belong between BeginUpdate and
 * EndUpdate: the outermost begin drops the rows, and the outermost end counts the roots again.
 */
#include "ui/VTNTreeNodes.h"

#include "ui/VTNTreeNode.h"
#include "ui/VTNodeTreeView.h"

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

} // namespace

TVTNTreeNodes::TVTNTreeNodes(TVTNodeTreeView* tree) : Tree_(tree) {}

TVTNTreeNodes::~TVTNTreeNodes()
{
    DestroyAll();
}

TVTNTreeNode* TVTNTreeNodes::Create(const QStringList& texts)
{
    // Owned through AllNodes_; freed by `delete`, Clear or this collection's destructor.
    auto* node = new TVTNTreeNode(this, texts);
    AllNodes_.push_back(node);
    return node;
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
    if (UpdateCount_ == 1)
        Tree_->DiscardNodes();
}

void TVTNTreeNodes::EndUpdate()
{
    // The count drops before Rebuild, which returns at once unless it is 0, so with two nested
    // batches only the second EndUpdate shows rows.
    --UpdateCount_;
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
    // Needed besides BeginUpdate, which drops rows only when the count goes from 0 to 1.
    Tree_->DiscardNodes();
    struct Finish {
        TVTNTreeNodes* self;
        ~Finish()
        {
            self->OwnsNodes_ = false;
            self->RootNodes_.clear();
            self->EndUpdate();
        }
    } finish{this};
    OwnsNodes_ = true;
    // The list is emptied before the first delete, and OwnsNodes_ makes Forget leave both lists
    // alone, so nothing is erased from a list being walked.
    for (TVTNTreeNode* node : std::exchange(AllNodes_, {}))
        delete node;
}

void TVTNTreeNodes::DestroyAll()
{
    OwnsNodes_ = true;
    for (TVTNTreeNode* node : std::exchange(AllNodes_, {}))
        delete node;
    RootNodes_.clear();
}

TVTNTreeNode* TVTNTreeNodes::Item(int index) const
{
    if (index < 0 || index >= Count())
        IndexError(index);
    return AllNodes_[static_cast<size_t>(index)];
}

TVTNTreeNode* TVTNTreeNodes::Root(int index) const
{
    if (index < 0 || index >= RootCount())
        IndexError(index);
    return RootNodes_[static_cast<size_t>(index)];
}

void TVTNTreeNodes::Forget(TVTNTreeNode* node)
{
    // Comes before the early return so that the view lets go of its changed node during a mass
    // delete too.
    Tree_->NodeForgotten(this, node);
    if (OwnsNodes_)
        return;
    RemoveRoot(node);
    // Nodes are mostly destroyed newest first, so search from the end.
    const auto it = std::find(AllNodes_.rbegin(), AllNodes_.rend(), node);
    // A reverse iterator's base is one element past it, hence std::next; for C in A, B, C this
    // erases C.
    if (it != AllNodes_.rend())
        AllNodes_.erase(std::next(it).base());
}

void TVTNTreeNodes::AppendRoot(TVTNTreeNode* node)
{
    if (node->IsRoot_)
        return;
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
