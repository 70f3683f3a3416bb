#include "controls/treeview/VTNTreeNode.h"

#include "controls/treeview/VTNTreeNodes.h"
#include "controls/treeview/VTNodeSlot.h"
#include "controls/treeview/VTNodeTreeView.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace ui {

TVTNTreeNode::TVTNTreeNode(TVTNTreeNodes* owner, const QStringList& texts) : Texts(texts), Owner_(owner) {}

TVTNTreeNode::~TVTNTreeNode()
{
    // While the whole collection is being destroyed the links go with it;
    // re-linking every node to the top level first would only cost time.
    if (!Owner_->IsClearing()) {
        SetParent(nullptr);
        for (auto it = Children_.rbegin(); it != Children_.rend(); ++it) {
            (*it)->Parent_ = nullptr;
            Owner_->AppendRoot(*it);
        }
        Children_.clear();
    }
    const bool wasBound = TreeNode_ != nullptr;
    // A row can outlive its object until the rebuild (an initialisation hook
    // destroying a shown node runs inside a batch); it then shows nothing.
    if (wasBound)
        TreeNode_->Object = nullptr;
    Owner_->Forget(this);
    if (wasBound)
        Owner_->Rebuild();
}

void TVTNTreeNode::SetParent(TVTNTreeNode* p)
{
    if (Parent_ != nullptr)
        Parent_->RemoveChild(this);
    Parent_ = p;
    if (p != nullptr) {
        Owner_->RemoveRoot(this);
        p->Children_.push_back(this);
    } else {
        Owner_->AppendRoot(this);
    }
}

void TVTNTreeNode::RemoveChild(TVTNTreeNode* child)
{
    const auto it = std::find(Children_.begin(), Children_.end(), child);
    if (it != Children_.end())
        Children_.erase(it);
}

TVTNTreeNode* TVTNTreeNode::Child(int index) const
{
    if (index < 0 || index >= ChildCount())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    return Children_[static_cast<size_t>(index)];
}

void TVTNTreeNode::SetImageIndex(int value)
{
    ImageIndex_ = value;
    if (TreeNode_ != nullptr)
        Owner_->Tree()->NodeChanged(TreeNode_);
}

void TVTNTreeNode::SetCheckState(TCheckState value)
{
    CheckState_ = value;
    if (TreeNode_ != nullptr && Owner_->UpdateCount() == 0)
        Owner_->Tree()->PushCheckState(TreeNode_, value);
}

} // namespace ui
