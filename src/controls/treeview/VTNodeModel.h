#pragma once

#include "controls/treeview/VTNodeSlot.h"

#include <QAbstractItemModel>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace ui {

class TVTNodeTreeView;

// The item model behind TVTNodeTreeView: rows are slots counted from the node
// objects at the last rebuild and bound to them when the view asks for an index.
class TVTNodeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit TVTNodeModel(TVTNodeTreeView* view);
    ~TVTNodeModel() override;

    // Drops every row and voids every binding.
    void Discard();
    // Drops every row, then shows `count` unbound top-level rows.
    void ShowRoots(int count);

    TVTNodeSlot* SlotOf(const QModelIndex& index) const;
    TVTNTreeNode* NodeOf(const QModelIndex& index) const;
    QModelIndex IndexOf(const TVTNodeSlot* slot, int column = 0) const;
    void RowChanged(const TVTNodeSlot* slot);
    // Visits every row that exists so far, in display order.
    void ForEachRow(const std::function<void(TVTNodeSlot*)>& visit) const;
    // Binds the row now, as the view's first question about it would.
    void Bind(TVTNodeSlot* slot) const;
    void CountChildren(TVTNodeSlot* slot) const;

    QStringList Captions() const { return Captions_; }
    void SetCaptions(const QStringList& captions);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) override;

private:
    void Unbind(std::vector<std::unique_ptr<TVTNodeSlot>>& slots);
    QVariant Decoration(const QModelIndex& index, const TVTNTreeNode* node) const;

    TVTNodeTreeView* View_;
    std::vector<std::unique_ptr<TVTNodeSlot>> Roots_;
    QStringList Captions_;
};

} // namespace ui
