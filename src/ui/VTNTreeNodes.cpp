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

TVTNTreeNodes::TVTNTreeNodes(TVTNodeTreeView* tree) : m_tree(tree) {}

TVTNTreeNodes::~TVTNTreeNodes()
{
    DestroyAll();
}

TVTNTreeNode* TVTNTreeNodes::Create(const QStringList& texts)
{
    // Owned through m_allNodes; freed by `delete`, Clear or this collection's destructor.
    auto* node = new TVTNTreeNode(this, texts);
    m_allNodes.push_back(node);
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
    ++m_updateCount;
    m_tree->BeginTreeUpdate();
    if (m_updateCount == 1)
        m_tree->DiscardNodes();
}

void TVTNTreeNodes::EndUpdate()
{
    --m_updateCount;
    Rebuild();
    m_tree->EndTreeUpdate();
    if (m_updateCount == 0 && !m_tree->IsDestroying())
        m_tree->viewport()->update();
}

void TVTNTreeNodes::Rebuild()
{
    if (m_updateCount != 0 || m_tree->IsDestroying())
        return;
    m_tree->ShowRoots(RootCount());
}

void TVTNTreeNodes::Clear()
{
    BeginUpdate();
    m_tree->DiscardNodes();
    struct Finish {
        TVTNTreeNodes* self;
        ~Finish()
        {
            self->m_ownsNodes = false;
            self->m_rootNodes.clear();
            self->EndUpdate();
        }
    } finish{this};
    m_ownsNodes = true;
    for (TVTNTreeNode* node : std::exchange(m_allNodes, {}))
        delete node;
}

void TVTNTreeNodes::DestroyAll()
{
    m_ownsNodes = true;
    for (TVTNTreeNode* node : std::exchange(m_allNodes, {}))
        delete node;
    m_rootNodes.clear();
}

TVTNTreeNode* TVTNTreeNodes::Item(int Index) const
{
    if (Index < 0 || Index >= Count())
        IndexError(Index);
    return m_allNodes[static_cast<size_t>(Index)];
}

TVTNTreeNode* TVTNTreeNodes::Root(int Index) const
{
    if (Index < 0 || Index >= RootCount())
        IndexError(Index);
    return m_rootNodes[static_cast<size_t>(Index)];
}

void TVTNTreeNodes::Forget(TVTNTreeNode* node)
{
    m_tree->NodeForgotten(this, node);
    if (m_ownsNodes)
        return;
    RemoveRoot(node);
    // Nodes are mostly destroyed newest first, so search from the end.
    const auto it = std::find(m_allNodes.rbegin(), m_allNodes.rend(), node);
    if (it != m_allNodes.rend())
        m_allNodes.erase(std::next(it).base());
}

void TVTNTreeNodes::AppendRoot(TVTNTreeNode* node)
{
    if (node->m_isRoot)
        return;
    node->m_isRoot = true;
    m_rootNodes.push_back(node);
}

void TVTNTreeNodes::RemoveRoot(TVTNTreeNode* node)
{
    if (!node->m_isRoot)
        return;
    node->m_isRoot = false;
    const auto it = std::find(m_rootNodes.begin(), m_rootNodes.end(), node);
    if (it != m_rootNodes.end())
        m_rootNodes.erase(it);
}

} // namespace ui
