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

TVTNTreeNode* TVTNTreeNodes::Add(TVTNTreeNode* Sibling, const QStringList& Texts)
{
    TVTNTreeNode* node = Create(Texts);
    node->SetParent(Sibling != nullptr ? Sibling->Parent() : nullptr);
    return node;
}

TVTNTreeNode* TVTNTreeNodes::AddChild(TVTNTreeNode* Parent, const QStringList& Texts)
{
    TVTNTreeNode* node = Create(Texts);
    node->SetParent(Parent);
    return node;
}

TVTNTreeNode* TVTNTreeNodes::AddObject(TVTNTreeNode* Sibling, const QStringList& Texts, void* Data)
{
    TVTNTreeNode* node = Add(Sibling, Texts);
    node->Data = Data;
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

TVTNTreeNode* TVTNTreeNodes::Item(int Index) const
{
    if (Index < 0 || Index >= Count())
        IndexError(Index);
    return AllNodes_[static_cast<size_t>(Index)];
}

TVTNTreeNode* TVTNTreeNodes::Root(int Index) const
{
    if (Index < 0 || Index >= RootCount())
        IndexError(Index);
    return RootNodes_[static_cast<size_t>(Index)];
}

void TVTNTreeNodes::Forget(TVTNTreeNode* node)
{
    Tree_->NodeForgotten(this, node);
    if (OwnsNodes_)
        return;
    RemoveRoot(node);
    // Nodes are mostly destroyed newest first, so search from the end.
    const auto it = std::find(AllNodes_.rbegin(), AllNodes_.rend(), node);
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
