#include "controls/treeview/VTNodeDelegate.h"

#include "controls/treeview/VTNTreeNode.h"
#include "controls/treeview/VTNodeTreeView.h"

#include <QHeaderView>
#include <QPainter>

#include <algorithm>

namespace ui {

TVTNodeDelegate::TVTNodeDelegate(TVTNodeTreeView* view) : QStyledItemDelegate(view), View_(view) {}

bool TVTNodeDelegate::IsMultiline(const QModelIndex& index) const
{
    const TVTNTreeNode* node = View_->NodeAt(index);
    return node != nullptr && node->Multiline;
}

void TVTNodeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    TVTNTreeNode* node = View_->NodeAt(index);
    const int column = View_->TreeColumn(index.column());
    const bool selected = opt.state.testFlag(QStyle::State_Selected);

    const bool alternate = opt.features.testFlag(QStyleOptionViewItem::Alternate);
    QColor cellColor = opt.palette.color(alternate ? QPalette::AlternateBase : QPalette::Base);
    QColor textColor = opt.palette.color(QPalette::Text);
    if (node != nullptr)
        View_->DoGetCellColor(node, column, cellColor, textColor, selected);
    painter->fillRect(option.rect, cellColor);

    // The text is drawn with the colours the style picks for the row (its own
    // for selected rows), so the handler is asked a second time with those.
    QColor brushColor = selected ? opt.palette.color(QPalette::Highlight) : cellColor;
    textColor = opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    if (node != nullptr)
        View_->DoGetCellColor(node, column, brushColor, textColor, selected);

    QStyleOptionViewItem textOpt = option;
    textOpt.state &= ~QStyle::State_HasFocus; // the view shows no focus rectangle
    textOpt.palette.setColor(QPalette::Text, textColor);
    textOpt.palette.setColor(QPalette::HighlightedText, textColor);
    if (node != nullptr && node->Multiline)
        textOpt.features |= QStyleOptionViewItem::WrapText;
    QStyledItemDelegate::paint(painter, textOpt, index);
}

QSize TVTNodeDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = TextSize(option, index);
    size.setHeight(std::max(size.height(), View_->DefaultNodeHeight()));
    return size;
}

QSize TVTNodeDelegate::TextSize(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!IsMultiline(index))
        return QStyledItemDelegate::sizeHint(option, index);
    QStyleOptionViewItem opt = option;
    opt.features |= QStyleOptionViewItem::WrapText;
    // The style wraps at the width of a valid rectangle only; without one it
    // measures a single endless line, which the painter then cuts with "...".
    opt.rect = QRect(0, 0, std::max(1, View_->CellWidth(index)), 1);
    return QStyledItemDelegate::sizeHint(opt, index);
}

} // namespace ui
