#pragma once

#include "ui/VTNodeTypes.h"

#include <QStringList>

#include <vector>

namespace ui {

class TVTNTreeNodes;
struct TVTNodeSlot;

// One row object of a TVTNodeTreeView. Created only through the view's node
// collection, which owns it; `delete node` removes it from the view, and its
// children move up to the top level instead of being destroyed with it.
class TVTNTreeNode {
public:
    ~TVTNTreeNode();
    TVTNTreeNode(const TVTNTreeNode&) = delete;
    TVTNTreeNode& operator=(const TVTNTreeNode&) = delete;

    TVTNTreeNodes* Owner() const { return m_owner; }
    TVTNTreeNode* Parent() const { return m_parent; }
    // Moves the node under P (none: top level). Shown after the next rebuild.
    void SetParent(TVTNTreeNode* P);
    int ChildCount() const { return static_cast<int>(m_children.size()); }
    TVTNTreeNode* Child(int Index) const;

    int ImageIndex() const { return m_imageIndex; }
    void SetImageIndex(int Value);
    TCheckState CheckState() const { return m_checkState; }
    void SetCheckState(TCheckState Value);

    // Whether the view currently shows this object in one of its rows.
    bool IsBound() const { return m_treeNode != nullptr; }

    QStringList Texts;
    void* Data = nullptr;
    int SelectedIndex = 0;
    bool Multiline = false;
    TCheckType CheckType = ctNone;

private:
    friend class TVTNTreeNodes;
    friend class TVTNodeModel;
    friend class TVTNodeTreeView;
    TVTNTreeNode(TVTNTreeNodes* owner, const QStringList& texts);
    void RemoveChild(TVTNTreeNode* child);

    TVTNTreeNodes* m_owner;
    TVTNTreeNode* m_parent = nullptr;
    std::vector<TVTNTreeNode*> m_children;
    int m_imageIndex = 0;
    TCheckState m_checkState = csUncheckedNormal;
    TVTNodeSlot* m_treeNode = nullptr;
    bool m_isRoot = false;
};

} // namespace ui
