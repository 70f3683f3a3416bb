#pragma once

#include "controls/treeview/VTNodeTypes.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QTreeView>

#include <memory>

class QMimeData;

namespace ui {

class TVTNodeModel;
class TVTNTreeNode;
class TVTNTreeNodes;
struct TVTNodeSlot;

// A list and tree view whose rows are node objects it owns (see Nodes()).
// Rows are shown from a snapshot of the structure taken at each rebuild and
// bound to their objects lazily; texts are asked for only when painted, so a
// caller that changes Texts just calls viewport()->update().
//
// Qt counterparts of the tree component's hooks:
//   counting children / binding a node -> the model's rowCount() / index()
//   discarding all nodes, rebuild      -> a model reset
//   change notification                -> the selection model's selectionChanged
//   before cell paint / text draw      -> the item delegate's paint()
//   check click                        -> setData(CheckStateRole)
//   new text / may edit                -> setData(EditRole) / edit()
//   key action, context menu           -> keyPressEvent(), contextMenuEvent()
//   left-button messages               -> mousePressEvent() / mouseReleaseEvent()
class TVTNodeTreeView : public QTreeView {
    Q_OBJECT
    Q_PROPERTY(bool showVertGridLines READ ShowVertGridLines WRITE SetShowVertGridLines)
    Q_PROPERTY(bool showHorzGridLines READ ShowHorzGridLines WRITE SetShowHorzGridLines)
    Q_PROPERTY(QStringList columns READ Columns WRITE SetColumns)
    Q_PROPERTY(int autoSizeColumn READ AutoSizeColumn WRITE SetAutoSizeColumn)
    Q_PROPERTY(int defaultNodeHeight READ DefaultNodeHeight WRITE SetDefaultNodeHeight)
    Q_PROPERTY(bool showTreeLines READ ShowTreeLines WRITE SetShowTreeLines)
public:
    explicit TVTNodeTreeView(QWidget* parent = nullptr);
    ~TVTNodeTreeView() override;
    using QTreeView::edit;

    TVTNTreeNodes* Nodes() const { return Nodes_.get(); }
    TVTNTreeNode* ChangedNode() const { return ChangedNode_; }
    int MouseDownDepth() const { return MouseDownDepth_; }

    // Header columns. With none, the view shows one unnamed column holding
    // each node's first text, and the events see column -1.
    QStringList Columns() const;
    void SetColumns(const QStringList& captions);
    int ColumnCount() const;
    QString ColumnCaption(int column) const;
    void SetColumnCaption(int column, const QString& caption);
    // The column that takes up the width the others leave (-1: none).
    int AutoSizeColumn() const { return AutoSizeColumn_; }
    void SetAutoSizeColumn(int column);

    // The least height of a row (0: as high as its text needs).
    int DefaultNodeHeight() const { return DefaultNodeHeight_; }
    void SetDefaultNodeHeight(int height);
    // Solid lines from each parent to its children.
    bool ShowTreeLines() const { return TreeLines_; }
    void SetShowTreeLines(bool on);

    // Incremental search over all rows, those under collapsed parents too:
    // the first row from the current one on whose text in the current column
    // starts with search becomes current, and its parents open.
    void keyboardSearch(const QString& search) override;

    bool ShowVertGridLines() const { return VertGridLines_; }
    void SetShowVertGridLines(bool on);
    bool ShowHorzGridLines() const { return HorzGridLines_; }
    void SetShowHorzGridLines(bool on);

    // Images for ImageIndex/SelectedIndex; indexes outside the list show none.
    void SetImages(const QList<QIcon>& images);
    const QList<QIcon>& Images() const { return Images_; }
    // Shown on a context-menu request before DoNodePopup runs.
    void SetPopupMenu(QMenu* menu) { PopupMenu_ = menu; }

    // The model index of a node object the view currently shows (invalid otherwise).
    QModelIndex IndexOf(const TVTNTreeNode* node, int column = 0) const;
    TVTNTreeNode* NodeAt(const QModelIndex& index) const;

    // The text and image the view shows for a cell; Column as the events see it.
    QString CellText(const TVTNTreeNode* node, int column) const;
    int CellImageIndex(const TVTNTreeNode* node, int column, TImageKind kind) const;
    QString CellHint(TVTNTreeNode* node, int column);

    // Copies the selected rows in every clipboard format the view offers.
    void CopyToClipboard();
    std::unique_ptr<QMimeData> SelectedRowsMimeData() const;

    TChangeNodeEvent OnChange;
    THeaderClickEvent OnHeaderClick;
    TGetCellColorEvent OnGetCellColor;
    TGetHintEvent OnGetHint;
    TChangeNodeEvent OnCheckClick;
    TAfterEditNodeEvent OnAfterEditNode;
    TCanEditNodeEvent OnCanEditNode;
    TEditingEvent OnEditing;
    TKeyActionEvent OnKeyAction;

protected:
    virtual void DoAfterEditNode(TVTNTreeNode* node, int column, const QString& text);
    virtual void DoCanEditNode(TVTNTreeNode* node, int column, bool& allowed);
    virtual void DoGetCellColor(TVTNTreeNode* node, int column, QColor& cellColor, QColor& textColor, bool selected);
    virtual void DoInitChildrenNode(TVTNTreeNode* node);
    virtual void DoInitNodeObject(TVTNTreeNode* node);
    virtual void DoNodePopup(TVTNTreeNode* node, int column, const QPoint& position);

    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // The grid lines go over the whole row once all its cells are painted, so
    // that no cell's background covers them.
    void drawRow(QPainter* painter, const QStyleOptionViewItem& options, const QModelIndex& index) const override;
    // The branch area of a row has the colour of its first cell, and the tree lines.
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;

private:
    friend class TVTNTreeNodes;
    friend class TVTNTreeNode;
    friend class TVTNodeModel;
    friend class TVTNodeDelegate;

    int TreeColumn(int modelColumn) const;
    // The width a cell has for its contents: its column's, less the indentation in the tree column.
    int CellWidth(const QModelIndex& index) const;
    // Multi-line rows are as high as their text is when wrapped at the cell's
    // width, so a change of width measures them again.
    void CellWidthsChanged();
    void DrawTreeLines(QPainter* painter, const QRect& rect, const QModelIndex& index) const;
    bool IsDestroying() const { return Destroying_; }
    void DiscardNodes();
    void ShowRoots(int count);
    void BeginTreeUpdate() { ++TreeUpdateCount_; }
    void EndTreeUpdate();
    void NodeForgotten(TVTNTreeNodes* sender, TVTNTreeNode* node);
    void PushCheckState(TVTNodeSlot* slot, TCheckState state);
    void NodeChanged(TVTNodeSlot* slot);
    // Runs an initialisation hook as a nested batch, so that structure changes
    // it makes wait for the next rebuild instead of resetting the model under
    // the view's feet.
    void RunInitHook(void (TVTNodeTreeView::*hook)(TVTNTreeNode*), TVTNTreeNode* node);
    void CheckClicked(TVTNodeSlot* slot, TCheckState state);
    void TrackTriState(TVTNodeSlot* slot);
    void SetChildrenState(TVTNodeSlot* slot, TCheckState state);
    void SetTrackedState(TVTNodeSlot* slot, TCheckState state);
    bool NewText(TVTNodeSlot* slot, int modelColumn, const QString& text);
    void SelectionChanged();
    bool WouldOpenEditor(const QModelIndex& index, EditTrigger trigger) const;
    void ApplyAutoSizeColumn();

    std::unique_ptr<TVTNTreeNodes> Nodes_;
    TVTNodeModel* Model_;
    TVTNTreeNode* ChangedNode_ = nullptr;
    QList<QIcon> Images_;
    QPointer<QMenu> PopupMenu_;
    int MouseDownDepth_ = 0;
    int TreeUpdateCount_ = 0;
    int AutoSizeColumn_ = -1;
    int DefaultNodeHeight_ = 0;
    bool TreeLines_ = false;
    QString SearchText_;
    QElapsedTimer SearchTime_;
    bool VertGridLines_ = true;
    bool HorzGridLines_ = false;
    bool Destroying_ = false;
};

} // namespace ui
