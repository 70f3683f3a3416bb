/*
 * Turns request entries into coloured bars on a shared time axis. Painting a cell looks up the
 * entry's row in the model, has the bar built as rectangles, fills them, and then draws the line
 * changes over them. Bars and marks get their horizontal places from one mapping of wall time to
 * the cell's width, so they line up across rows of equal width.
 */
#include "ui/main/RequestsWaterfall.h"

#include "ui/main/RequestsModel.h"

#include <QPainter>

#include <algorithm>

namespace ui {

TRequestsWaterfall::TRequestsWaterfall(const TRequestsModel& model, QObject* parent)
    : QStyledItemDelegate(parent), Model_(model)
{}

QColor TRequestsWaterfall::PhaseColor(int phase)
{
    // Blocked, DNS, connect, send, wait, receive: the network panel's colours.
    static const QColor colors[] = {QColor(0xB0, 0xB0, 0xB0), QColor(0x00, 0x96, 0x88), QColor(0xFF, 0x98, 0x00),
                                    QColor(0x7E, 0x57, 0xC2), QColor(0x00, 0xA8, 0x54), QColor(0x21, 0x96, 0xF3)};
    return colors[std::clamp(phase, 0, 5)];
}

// Maps a wall time linearly onto the cell: with left 100, width 200 and an axis of 4000, a time
// 1000 after the start lands at 150. Times outside the axis stick to the nearer edge.
double TRequestsWaterfall::X(std::int64_t wallUs, const QRectF& cell) const
{
    const std::int64_t start = Model_.AxisStartUs();
    const auto span = static_cast<double>(Model_.AxisEndUs() - start);
    return cell.left() + cell.width() * std::clamp(static_cast<double>(wallUs - start) / span, 0.0, 1.0);
}

QList<TRequestsWaterfall::TSegment> TRequestsWaterfall::Bar(const engine::TRequestEntry& entry,
                                                            const QRectF& cell) const
{
    const engine::TEntryTimings& t = entry.Timings;
    const std::int64_t phases[] = {t.Blocked, t.Dns, t.Connect, t.Send, t.Wait, t.Receive};
    QList<TSegment> bar;
    const double height = std::max(4.0, cell.height() * 0.5);
    const double top = cell.center().y() - height / 2;
    std::int64_t at = entry.StartedUs;
    int last = -1;
    // Phases lie end to end from the start time. The position advances by a phase's duration, not
    // its drawn width, so a segment widened to one pixel overlaps the next rather than shifting
    // it.
    for (int i = 0; i < 6; ++i) {
        if (phases[i] <= 0)
            continue;
        const double left = X(at, cell);
        at += phases[i];
        // A phase shorter than a pixel still shows.
        bar.push_back({QRectF(left, top, std::max(1.0, X(at, cell) - left), height), PhaseColor(i)});
        last = i;
    }
    if (entry.Open) {
        // Still waiting: the phase it is in runs on to now.
        const double left = X(at, cell);
        // With nothing recorded beyond send (last from -1 to 3), the open stretch counts as
        // waiting; once receive has time, it stays receive.
        const int phase = last < 4 ? 4 : last;
        bar.push_back({QRectF(left, top, std::max(1.0, X(Model_.EndUs(entry), cell) - left), height),
                       PhaseColor(phase).lighter(130)});
    }
    // A closed entry without any timed phase still gets a one-pixel tick at its start.
    if (bar.isEmpty())
        bar.push_back({QRectF(X(at, cell), top, 1.0, height), PhaseColor(5)});
    return bar;
}

QList<double> TRequestsWaterfall::MarkXs(const QRectF& cell) const
{
    QList<double> xs;
    for (const TRequestsModel::TMark& mark : Model_.Marks()) {
        if (mark.WallUs >= Model_.AxisStartUs() && mark.WallUs <= Model_.AxisEndUs())
            xs.push_back(X(mark.WallUs, cell));
    }
    return xs;
}

void TRequestsWaterfall::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyledItemDelegate::paint(painter, option, QModelIndex()); // the selection's background alone
    // Through the filter, the row is the source's.
    const int row = index.data(TRequestsModel::RowRole).toInt();
    const TRequestsModel& source = Model_;
    if (row < 0 || row >= source.rowCount())
        return;
    const QRectF cell = QRectF(option.rect).adjusted(2, 0, -2, 0);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    for (const TSegment& s : Bar(source.Entry(row), cell))
        painter->fillRect(s.Rect, s.Color);
    const QList<double> xs = MarkXs(cell);
    std::size_t i = 0;
    // MarkXs returns positions only, so the marks are walked again for their colour. This range
    // test must match the one there, or i pairs a mark with another's position.
    for (const TRequestsModel::TMark& mark : source.Marks()) {
        if (mark.WallUs < source.AxisStartUs() || mark.WallUs > source.AxisEndUs())
            continue;
        painter->setPen(QPen(mark.Offline ? QColor(0xD3, 0x2F, 0x2F) : QColor(0x6A, 0x1B, 0x9A), 1, Qt::DashLine));
        painter->drawLine(QPointF(xs[static_cast<qsizetype>(i)], option.rect.top()),
                          QPointF(xs[static_cast<qsizetype>(i)], option.rect.bottom()));
        ++i;
    }
    painter->restore();
}

} // namespace ui
