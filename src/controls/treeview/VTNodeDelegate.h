#pragma once

#include <QStyledItemDelegate>

namespace ui {

class TVTNodeTreeView;

// Paints the cells of a TVTNodeTreeView: asks the view for the cell colour
// before the cell is filled and for the text colour before the text is drawn,
// and lays multi-line rows out on several lines.
class TVTNodeDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TVTNodeDelegate(TVTNodeTreeView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    bool IsMultiline(const QModelIndex& index) const;
    QSize TextSize(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    TVTNodeTreeView* View_;
};

} // namespace ui
