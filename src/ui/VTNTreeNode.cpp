#include "ui/VTNTreeNode.h"

#include "ui/VTNTreeNodes.h"
#include "ui/VTNodeSlot.h"
#include "ui/VTNodeTreeView.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace ui {

TVTNTreeNode::TVTNTreeNode(TVTNTreeNodes* owner, const QStringList& texts) : Texts(texts), m_owner(owner) {}

TVTNTreeNode::~TVTNTreeNode()
{
    // While the whole collection is being destroyed the links go with it;
    // re-linking every node to the top level first would only cost time.
    if (!m_owner->IsClearing()) {
        SetParent(nullptr);
        for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
            (*it)->m_parent = nullptr;
            m_owner->AppendRoot(*it);
        }
        m_children.clear();
    }
    const bool wasBound = m_treeNode != nullptr;
    // A row can outlive its object until the rebuild (an initialisation hook
    // destroying a shown node runs inside a batch); it then shows nothing.
    if (wasBound)
        m_treeNode->Object = nullptr;
    m_owner->Forget(this);
    if (wasBound)
        m_owner->Rebuild();
}

void TVTNTreeNode::SetParent(TVTNTreeNode* P)
{
    if (m_parent != nullptr)
        m_parent->RemoveChild(this);
    m_parent = P;
    if (P != nullptr) {
        m_owner->RemoveRoot(this);
        P->m_children.push_back(this);
    } else {
        m_owner->AppendRoot(this);
    }
}

void TVTNTreeNode::RemoveChild(TVTNTreeNode* child)
{
    const auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it != m_children.end())
        m_children.erase(it);
}

TVTNTreeNode* TVTNTreeNode::Child(int Index) const
{
    if (Index < 0 || Index >= ChildCount())
        throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
    return m_children[static_cast<size_t>(Index)];
}

void TVTNTreeNode::SetImageIndex(int Value)
{
    m_imageIndex = Value;
    if (m_treeNode != nullptr)
        m_owner->Tree()->NodeChanged(m_treeNode);
}

void TVTNTreeNode::SetCheckState(TCheckState Value)
{
    m_checkState = Value;
    if (m_treeNode != nullptr && m_owner->UpdateCount() == 0)
        m_owner->Tree()->PushCheckState(m_treeNode, Value);
}

} // namespace ui
