#pragma once

#include "engine/record/RequestEntry.h"

#include <QColor>
#include <QList>
#include <QRectF>
#include <QStyledItemDelegate>

namespace ui {

class TRequestsModel;

// Draws the waterfall column: each entry's phases as one bar on the time
// axis that all rows share, coloured as the browsers' network panels do
// (waiting green, receiving blue), and the line's changes as vertical marks
// across every row.
class TRequestsWaterfall : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TRequestsWaterfall(const TRequestsModel& model, QObject* parent = nullptr);

    struct TSegment {
        QRectF Rect;
        QColor Color;
    };
    // The bar of an entry within a cell's rect: one segment per phase that
    // took time, in the order of the phases; an open entry's last runs on to now.
    QList<TSegment> Bar(const engine::TRequestEntry& entry, const QRectF& cell) const;
    // Where the marks stand within a cell's rect.
    QList<double> MarkXs(const QRectF& cell) const;

    static QColor PhaseColor(int phase);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    double X(std::int64_t wallUs, const QRectF& cell) const;

    const TRequestsModel& Model_;
};

} // namespace ui
