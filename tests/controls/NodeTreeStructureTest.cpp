/*
 * Checks how nodes in the collection become rows of the view's model. A node joins the collection
 * as soon as it is added, but rows are built from the collection when the outermost EndUpdate
 * closes, so the tests create nodes inside a batch and then read them back through the model.
 * Asking the model for an index binds that row to its node, and the first binding runs the DoInit
 * hooks that the view subclasses override. The later tests cover hooks, view destruction, a
 * form-built view and context menu events.
 */
#include "NodeTreeFixture.h"
#include "ui_NodeTreeForm.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QItemSelectionModel>
#include <QSignalSpy>

#include <stdexcept>
#include <utility>

namespace ui::test {
namespace {

using Structure = NodeTreeFixture;

TEST_F(Structure, AnEmptyCollectionShowsNoRows)
{
    nodes()->BeginUpdate();
    nodes()->EndUpdate();
    EXPECT_EQ(rows(), 0);
}

TEST_F(Structure, NodesAddedOutsideABatchAppearOnlyAtTheNextOutermostEndUpdate)
{
    AddRows(2);
    nodes()->Add(nullptr, {S("late")});
    EXPECT_EQ(ShownTexts(), QStringList({S("r0"), S("r1")}));
    EXPECT_EQ(nodes()->RootCount(), 3);
    // A batch with no changes in it is enough: closing the outermost level rebuilds from all
    // current nodes, which picks up "late".
    nodes()->BeginUpdate();
    nodes()->EndUpdate();
    EXPECT_EQ(ShownTexts(), QStringList({S("r0"), S("r1"), S("late")}));
}

TEST_F(Structure, OnlyTheOutermostBatchDiscardsAndRebuilds)
{
    AddRows(3);
    // Attached after AddRows, so it counts this batch alone: one reset when the outer BeginUpdate
    // discards the rows, one when the outer EndUpdate rebuilds them. The inner pair adds none.
    QSignalSpy resets(model(), &QAbstractItemModel::modelReset);
    nodes()->BeginUpdate();
    EXPECT_EQ(rows(), 0); // discarded while the batch is open
    nodes()->BeginUpdate();
    nodes()->Add(nullptr, {S("x")});
    nodes()->EndUpdate();
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(resets.count(), 1);
    nodes()->EndUpdate();
    EXPECT_EQ(resets.count(), 2);
    EXPECT_EQ(rows(), 4);
    EXPECT_EQ(nodes()->UpdateCount(), 0);
}

TEST_F(Structure, DestroyingAShownNodeRebuildsAndAnUnshownOneDoesNot)
{
    auto added = AddRows(3);
    ShownTexts(); // binds every row
    TVTNTreeNode* late = nodes()->Add(nullptr, {S("late")});
    QSignalSpy resets(model(), &QAbstractItemModel::modelReset);
    nodes()->Delete(added[1]);
    // "late" had no row yet, but this rebuild reads the whole collection, so it appears along with
    // the removal of "r1".
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(ShownTexts(), QStringList({S("r0"), S("r2"), S("late")}));
    // Added after the last rebuild, so no row refers to it and deleting it leaves the reset count
    // at 1.
    TVTNTreeNode* unshown = nodes()->Add(nullptr, {S("unshown")});
    nodes()->Delete(unshown);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(nodes()->Count(), 3);
    EXPECT_EQ(nodes()->Item(2), late);
}

TEST_F(Structure, DestroyingInsideABatchWaitsForTheBatchToEnd)
{
    auto added = AddRows(2);
    ShownTexts();
    nodes()->BeginUpdate();
    // Created after BeginUpdate, whose discarding of the rows is itself a reset and would
    // otherwise be counted.
    QSignalSpy resets(model(), &QAbstractItemModel::modelReset);
    nodes()->Delete(added[0]);
    EXPECT_EQ(resets.count(), 0);
    nodes()->EndUpdate();
    EXPECT_EQ(ShownTexts(), QStringList({S("r1")}));
}

TEST_F(Structure, ChildrenOfADestroyedNodeBecomeTopLevelRows)
{
    nodes()->BeginUpdate();
    TVTNTreeNode* parent = nodes()->Add(nullptr, {S("parent")});
    nodes()->Add(nullptr, {S("other")});
    for (const char* name : {"a", "b", "c"})
        nodes()->AddChild(parent, {S(name)});
    TVTNTreeNode* grandchild = nodes()->AddChild(parent->Child(0), {S("a1")});
    nodes()->EndUpdate();
    const QModelIndex parentIndex = model()->index(0, 0);
    EXPECT_EQ(ShownTexts(parentIndex), QStringList({S("a"), S("b"), S("c")}));

    // Deleting outside a batch rebuilds at once. That reset invalidates parentIndex, so the checks
    // below ask for new indexes. "a" ends up at root position 3 and keeps its own child.
    nodes()->Delete(parent);
    // Children are moved up from the last to the first.
    EXPECT_EQ(ShownTexts(), QStringList({S("other"), S("c"), S("b"), S("a")}));
    EXPECT_EQ(nodes()->Root(3)->Child(0), grandchild);
    EXPECT_EQ(nodes()->Root(3)->Parent(), nullptr);
    EXPECT_TRUE(model()->hasChildren(model()->index(3, 0)));
    EXPECT_FALSE(model()->hasChildren(model()->index(1, 0)));
}

TEST_F(Structure, AddPutsTheNodeBesideItsSiblingAndSetParentMovesIt)
{
    nodes()->BeginUpdate();
    TVTNTreeNode* top = nodes()->Add(nullptr, {S("top")});
    TVTNTreeNode* child = nodes()->AddChild(top, {S("child")});
    // The first argument here is a sibling, not a parent: the new node goes under top, beside
    // child. AddChild is the call that takes the parent.
    TVTNTreeNode* sibling = nodes()->AddObject(child, {S("sibling")}, this);
    TVTNTreeNode* moved = nodes()->Add(top, {S("moved")});
    // Add(top, ...) made this a second root. Moving it under child brings RootCount back to 1,
    // while its place in Item() stays the last of four.
    moved->SetParent(child);
    nodes()->EndUpdate();
    EXPECT_EQ(sibling->Parent(), top);
    EXPECT_EQ(sibling->Data, this);
    EXPECT_EQ(nodes()->RootCount(), 1);
    EXPECT_EQ(child->Child(0), moved);
    EXPECT_EQ(nodes()->Count(), 4);
    EXPECT_EQ(nodes()->Item(3), moved); // creation order
}

TEST_F(Structure, PositionsOutsideTheListsRaiseIndexErrors)
{
    auto added = AddRows(1);
    // With one row, 0 is the last valid position, so this is one past the end. The next two try a
    // negative position and a leaf without children.
    EXPECT_THROW(nodes()->Item(1), std::out_of_range);
    EXPECT_THROW(nodes()->Root(-1), std::out_of_range);
    EXPECT_THROW(added[0]->Child(0), std::out_of_range);
}

TEST_F(Structure, ClearDestroysEveryNodeAndShowsNothing)
{
    nodes()->BeginUpdate();
    TVTNTreeNode* top = nodes()->Add(nullptr, {S("top")});
    nodes()->AddChild(top, {S("child")});
    nodes()->Add(nullptr, {S("second")});
    nodes()->EndUpdate();
    ShownTexts();
    nodes()->Clear();
    EXPECT_EQ(nodes()->Count(), 0);
    EXPECT_EQ(nodes()->RootCount(), 0);
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(nodes()->UpdateCount(), 0);
    // Clear leaves the collection usable: a new batch builds rows again.
    AddRows(1);
    EXPECT_EQ(ShownTexts(), QStringList({S("r0")}));
}

TEST_F(Structure, DestroyingTheChangedNodeRaisesOnChangeWithNoNode)
{
    auto added = AddRows(3);
    std::vector<std::pair<QObject*, TVTNTreeNode*>> changes;
    View_.OnChange = [&](QObject* sender, TVTNTreeNode* node) { changes.emplace_back(sender, node); };
    View_.selectionModel()->select(model()->index(1, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], std::make_pair(static_cast<QObject*>(&View_), added[1]));
    EXPECT_EQ(View_.ChangedNode(), added[1]);

    nodes()->Delete(added[1]);
    ASSERT_EQ(changes.size(), 2u);
    // The sender is the collection here, but the view when the selection changes. The cast on
    // nullptr gives the pair the same type as the recorded ones, since make_pair would otherwise
    // deduce nullptr_t.
    EXPECT_EQ(changes[1], std::make_pair(static_cast<QObject*>(nodes()), static_cast<TVTNTreeNode*>(nullptr)));
    EXPECT_EQ(View_.ChangedNode(), nullptr);
}

// Records what the virtual operations see.
class HookedView : public TVTNodeTreeView {
public:
    std::vector<int> updateCountsSeen;
    int childCounts = 0;

protected:
    void DoInitNodeObject(TVTNTreeNode* node) override
    {
        updateCountsSeen.push_back(Nodes()->UpdateCount());
        // Structure changes made here wait for the next rebuild.
        if (node->Texts.first() == S("grow"))
            Nodes()->Add(nullptr, {S("added by hook")});
    }
    void DoInitChildrenNode(TVTNTreeNode* node) override
    {
        ++childCounts;
        Nodes()->AddChild(node, {S("extra")}); // counted: the count is the object's own
    }
};

TEST(NodeTreeHooks, InitialisationHooksRunOncePerRowInsideANestedBatch)
{
    HookedView view;
    view.Nodes()->BeginUpdate();
    TVTNTreeNode* grow = view.Nodes()->Add(nullptr, {S("grow")});
    view.Nodes()->AddChild(grow, {S("child")});
    view.Nodes()->Add(nullptr, {S("plain")});
    view.Nodes()->EndUpdate();
    QAbstractItemModel* model = view.model();
    model->index(0, 0);
    model->index(0, 0);
    model->index(1, 0);
    // Two entries for three index calls: asking for a bound row again does not run the hook. The 1
    // shows that the hook runs inside a batch opened by the view.
    EXPECT_EQ(view.updateCountsSeen, std::vector<int>({1, 1}));
    EXPECT_EQ(view.Nodes()->UpdateCount(), 0);
    // The collection now has three roots, but the end of the hook's batch does not rebuild, so
    // "added by hook" has no row yet.
    EXPECT_EQ(model->rowCount(), 2);
    // "child" plus the "extra" added by the hook. The repeated call must not add another.
    EXPECT_EQ(model->rowCount(model->index(0, 0)), 2);
    EXPECT_EQ(model->rowCount(model->index(0, 0)), 2);
    EXPECT_EQ(view.childCounts, 1);
}

class DestroyingHookView : public TVTNodeTreeView {
public:
    TVTNTreeNode* victim = nullptr;

protected:
    // Victim is set to null before Delete runs, so a later binding cannot pass the destroyed node
    // again.
    void DoInitNodeObject(TVTNTreeNode*) override { Nodes()->Delete(std::exchange(victim, nullptr)); }
};

TEST(NodeTreeHooks, ARowWhoseObjectAHookDestroyedShowsNothingUntilTheRebuild)
{
    DestroyingHookView view;
    view.Nodes()->BeginUpdate();
    view.Nodes()->Add(nullptr, {S("first")});
    TVTNTreeNode* second = view.Nodes()->Add(nullptr, {S("second")});
    view.Nodes()->EndUpdate();
    QAbstractItemModel* model = view.model();
    // Binds the second row while victim is still null, so its own hook destroys nothing. Binding
    // row 0 afterwards then removes a node that is already shown.
    const QModelIndex secondIndex = model->index(1, 0);
    view.victim = second;
    model->index(0, 0);              // its hook destroys the shown second node
    EXPECT_EQ(model->rowCount(), 2); // inside the hook's batch: no rebuild
    EXPECT_EQ(secondIndex.data().toString(), QString());
    view.Nodes()->BeginUpdate();
    view.Nodes()->EndUpdate();
    EXPECT_EQ(model->rowCount(), 1);
}

TEST(NodeTreeHooks, DestroyingTheViewDestroysItsNodes)
{
    auto view = std::make_unique<TVTNodeTreeView>();
    view->Nodes()->BeginUpdate();
    TVTNTreeNode* top = view->Nodes()->Add(nullptr, {S("top")});
    view->Nodes()->AddChild(top, {S("child")});
    view->Nodes()->EndUpdate();
    view->model()->index(0, 0);
    int changes = 0;
    // Selected before OnChange is set, so this change is not counted. The single call expected
    // below comes from destroying the changed node along with the view.
    view->selectionModel()->select(view->model()->index(0, 0), QItemSelectionModel::Select);
    view->OnChange = [&](QObject*, TVTNTreeNode*) { ++changes; };
    // Destroyed explicitly while changes is still alive: locals die in reverse order, so at the
    // end of the test the handler would write to a dead variable.
    view.reset(); // under a leak checker this also shows every node is freed
    EXPECT_EQ(changes, 1);
}

} // namespace
} // namespace ui::test

namespace ui::test {
namespace {

TEST(NodeTreeForm, AFormCreatesTheViewWithItsColumns)
{
    QWidget form;
    Ui::NodeTreeForm ui;
    ui.setupUi(&form);
    EXPECT_EQ(ui.vtvDetails->Columns(), QStringList({S("Detail"), QString()}));
    EXPECT_TRUE(ui.vtvDetails->ShowHorzGridLines());
    EXPECT_EQ(ui.vtvDetails->model()->columnCount(), 2);
}

} // namespace
} // namespace ui::test

namespace ui::test {
namespace {

class PopupView : public TVTNodeTreeView {
public:
    std::vector<std::pair<TVTNTreeNode*, int>> popups;

protected:
    void DoNodePopup(TVTNTreeNode* node, int column, const QPoint&) override { popups.emplace_back(node, column); }
};

TEST(NodeTreeHooks, AContextMenuRequestNamesTheNodeUnderTheMouseOrNone)
{
    PopupView view;
    view.resize(300, 200);
    view.show();
    view.SetColumns({S("one"), S("two")});
    view.Nodes()->BeginUpdate();
    TVTNTreeNode* node = view.Nodes()->Add(nullptr, {S("a"), S("b")});
    view.Nodes()->EndUpdate();
    view.doItemsLayout();
    // The first point is the centre of the cell in column 1, giving {node, 1}. The second lies
    // below the only row, giving no node and column -1. Both requests must reach the hook and be
    // accepted.
    for (const QPoint& at : {view.visualRect(view.model()->index(0, 1)).center(), QPoint(5, 150)}) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view.viewport()->mapToGlobal(at));
        QApplication::sendEvent(view.viewport(), &event);
        EXPECT_TRUE(event.isAccepted());
    }
    using Popup = std::pair<TVTNTreeNode*, int>;
    EXPECT_EQ(view.popups, (std::vector<Popup>{{node, 1}, {nullptr, -1}}));
}

} // namespace
} // namespace ui::test
