#pragma once

#include <QObject>
#include <QStringList>

#include <memory>
#include <vector>

namespace ui {

class TVTNodeTreeView;
class TVTNTreeNode;

// The node objects of one view. Structure changes become visible when the
// outermost batch ends, so callers wrap them in BeginUpdate/EndUpdate.
// A QObject only so that it can be the sender of the view's events.
class TVTNTreeNodes : public QObject {
    Q_OBJECT
public:
    explicit TVTNTreeNodes(TVTNodeTreeView* tree);
    ~TVTNTreeNodes() override;

    // Last child of Sibling's parent; top level when Sibling is none or top level.
    TVTNTreeNode* Add(TVTNTreeNode* sibling, const QStringList& texts);
    // Last child of Parent; top level when Parent is none.
    TVTNTreeNode* AddChild(TVTNTreeNode* parent, const QStringList& texts);
    TVTNTreeNode* AddObject(TVTNTreeNode* sibling, const QStringList& texts, void* data);

    // Frees the node; its children move up to the top level. The collection is
    // a node's only owner, so this is the one way to remove a single node.
    void Delete(TVTNTreeNode* node);

    void BeginUpdate();
    void EndUpdate();
    void Clear();

    // Every node object at any level, in creation order.
    int Count() const { return static_cast<int>(AllNodes_.size()); }
    TVTNTreeNode* Item(int index) const;
    int RootCount() const { return static_cast<int>(RootNodes_.size()); }
    TVTNTreeNode* Root(int index) const;

    int UpdateCount() const { return UpdateCount_; }
    TVTNodeTreeView* Tree() const { return Tree_; }

private:
    friend class TVTNTreeNode;
    friend class TVTNodeTreeView;
    TVTNTreeNode* Create(const QStringList& texts);
    void Forget(TVTNTreeNode* node);
    void AppendRoot(TVTNTreeNode* node);
    void RemoveRoot(TVTNTreeNode* node);
    bool IsClearing() const { return OwnsNodes_; }
    void DestroyAll();
    void Rebuild();

    TVTNodeTreeView* Tree_;
    std::vector<std::unique_ptr<TVTNTreeNode>> AllNodes_;
    std::vector<TVTNTreeNode*> RootNodes_;
    int UpdateCount_ = 0;
    bool OwnsNodes_ = false;
};

} // namespace ui
