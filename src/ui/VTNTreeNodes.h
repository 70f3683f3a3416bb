#pragma once

#include <QObject>
#include <QStringList>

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
    TVTNTreeNode* Add(TVTNTreeNode* Sibling, const QStringList& Texts);
    // Last child of Parent; top level when Parent is none.
    TVTNTreeNode* AddChild(TVTNTreeNode* Parent, const QStringList& Texts);
    TVTNTreeNode* AddObject(TVTNTreeNode* Sibling, const QStringList& Texts, void* Data);

    void BeginUpdate();
    void EndUpdate();
    void Clear();

    // Every node object at any level, in creation order.
    int Count() const { return static_cast<int>(AllNodes_.size()); }
    TVTNTreeNode* Item(int Index) const;
    int RootCount() const { return static_cast<int>(RootNodes_.size()); }
    TVTNTreeNode* Root(int Index) const;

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
    std::vector<TVTNTreeNode*> AllNodes_;
    std::vector<TVTNTreeNode*> RootNodes_;
    int UpdateCount_ = 0;
    bool OwnsNodes_ = false;
};

} // namespace ui
