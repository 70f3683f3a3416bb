#pragma once

#include "controls/treeview/VTNodeTypes.h"

#include <QStringList>

#include <memory>
#include <vector>

namespace ui {

class TVTNTreeNodes;
struct TVTNodeSlot;

// One row object of a TVTNodeTreeView. Created only through the view's node
// collection, which owns it; the collection's Delete removes it from the view,
// and its children move up to the top level instead of being destroyed with it.
class TVTNTreeNode {
public:
    TVTNTreeNode(const TVTNTreeNode&) = delete;
    TVTNTreeNode& operator=(const TVTNTreeNode&) = delete;

    TVTNTreeNodes* Owner() const { return Owner_; }
    TVTNTreeNode* Parent() const { return Parent_; }
    // Moves the node under P (none: top level). Shown after the next rebuild.
    void SetParent(TVTNTreeNode* p);
    int ChildCount() const { return static_cast<int>(Children_.size()); }
    TVTNTreeNode* Child(int index) const;

    int ImageIndex() const { return ImageIndex_; }
    void SetImageIndex(int value);
    TCheckState CheckState() const { return CheckState_; }
    void SetCheckState(TCheckState value);

    // Whether the view currently shows this object in one of its rows.
    bool IsBound() const { return TreeNode_ != nullptr; }

    QStringList Texts;
    void* Data = nullptr;
    int SelectedIndex = 0;
    bool Multiline = false;
    TCheckType CheckType = ctNone;

private:
    friend class TVTNTreeNodes;
    friend struct std::default_delete<TVTNTreeNode>;
    ~TVTNTreeNode();
    friend class TVTNodeModel;
    friend class TVTNodeTreeView;
    TVTNTreeNode(TVTNTreeNodes* owner, const QStringList& texts);
    void RemoveChild(TVTNTreeNode* child);

    TVTNTreeNodes* Owner_;
    TVTNTreeNode* Parent_ = nullptr;
    std::vector<TVTNTreeNode*> Children_;
    int ImageIndex_ = 0;
    TCheckState CheckState_ = csUncheckedNormal;
    TVTNodeSlot* TreeNode_ = nullptr;
    bool IsRoot_ = false;
};

} // namespace ui
