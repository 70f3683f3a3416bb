#include "ui/main/ThroughputPlot.h"

#include "controls/TranslationTable.h"
#include "engine/report/StatisticsPass.h"
#include "ui/main/LineChoice.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <optional>

namespace ui {
namespace {

using THistory = engine::TThroughputHistory;

constexpr double Margin = 6;
// How far above the data a line's rate may be and still set the scale.
constexpr double ReferenceReach = 4;
constexpr double MinuteMs = static_cast<double>(THistory::Slots * THistory::SlotMs);

// The status bar's separator, so that the totals read as its figures do.
char PlotDecimalSeparator()
{
    const QString point = QLocale().decimalPoint();
    return point.size() == 1 && point.front().unicode() < 128 ? static_cast<char>(point.front().unicode()) : '.';
}

QString BytesText(std::int64_t bytes)
{
    return QString::fromStdString(engine::FormatBytes(bytes, PlotDecimalSeparator()));
}

// The rates of the axis are the data's, as the status bar writes them: only the line's own are in bits.
QString AxisText(double bytesPerSecond)
{
    return BytesText(static_cast<std::int64_t>(std::llround(bytesPerSecond))) + QStringLiteral("/s");
}

// Adds a step of the rate at x to a dashed reference; a rate below 1 is none, and breaks it.
void StepTo(QPainterPath& path, std::optional<double>& lastY, double x, double rate, const QRectF& area, double top)
{
    if (rate < 1) {
        lastY.reset();
        return;
    }
    const double y = area.bottom() - area.height() * std::min(rate, top) / top;
    if (!lastY) {
        path.moveTo(x, y);
    } else {
        // A change of the rate is a step at its moment.
        if (*lastY != y)
            path.lineTo(x, *lastY);
        path.lineTo(x, y);
    }
    lastY = y;
}

} // namespace

TThroughputPlot::TThroughputPlot(const controls::TTranslationTable& texts, QWidget* parent)
    : QWidget(parent), Texts_(texts)
{
    setObjectName(QStringLiteral("ThroughputGraph"));
    setMouseTracking(true);
    setFixedHeight(DesignHeight);
    setAutoFillBackground(false);
    // Everything is painted, over the whole widget, on every paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&texts, &controls::TTranslationTable::LanguageChanged, this, qOverload<>(&QWidget::update));
}

void TThroughputPlot::Add(const engine::TThroughputSample& sample)
{
    if (History_.Add(sample) && isVisible())
        update();
}

double TThroughputPlot::ScaleTop(double highest)
{
    // In the units the rates are written in (1024 bit/s a kbit/s), at 1, 2,
    // 2.5 or 5 times a power of ten, with room above the highest value.
    const double bits = std::max(highest * 8 * 1.1, 8.0 * 1024);
    double unit = 1;
    while (bits / unit >= 1024 && unit < 1024.0 * 1024)
        unit *= 1024;
    const double value = bits / unit;
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    for (const double step : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        if (step * power >= value)
            return step * power * unit / 8;
    }
    return 10 * power * unit / 8;
}

QString TThroughputPlot::MarkLabel(const engine::TLineFigures& line)
{
    TLineChoice choice;
    choice.Conditions = line.Conditions;
    if (line.BytesPerSecond >= 1)
        choice.DownBytesPerSecond = line.BytesPerSecond;
    QString glance = LineChoiceGlance(choice);
    if (line.BytesPerSecond >= 1)
        return glance;
    const QString unlimited = QStringLiteral("\u2193\u221E");
    return glance.isEmpty() ? unlimited : unlimited + QLatin1Char(' ') + glance;
}

QStringList TThroughputPlot::TotalsTexts() const
{
    const engine::TRelayTotals& totals = History_.Totals();
    return {Texts_.LookupText(QStringLiteral("IDS_GraphReceived")).arg(BytesText(totals.Received)),
            Texts_.LookupText(QStringLiteral("IDS_GraphSent")).arg(BytesText(totals.Sent)),
            Texts_.LookupText(QStringLiteral("IDS_GraphConnections")).arg(totals.Opened).arg(History_.Open())};
}

TThroughputPlot::TShape TThroughputPlot::Shape() const
{
    TShape shape;
    // The data sets the scale, and a line's rate with it where the data
    // comes near it: a line far above what moves (a host's own slower rule,
    // an upload rate with nothing sent) would flatten the data to nothing.
    double received = 0;
    double sent = 0;
    for (int i = 0; i < THistory::Slots; ++i) {
        const THistory::TPoint point = History_.Point(i);
        if (point.Seen) {
            received = std::max(received, point.Received);
            sent = std::max(sent, point.Sent);
        }
    }
    const double moved = std::max(received, sent);
    const auto counts = [moved](double rate, double carried) { return moved <= 0 || rate <= ReferenceReach * carried; };
    double lines = 0;
    for (int i = 0; i < THistory::Slots; ++i) {
        const THistory::TPoint point = History_.Point(i);
        if (!point.Seen)
            continue;
        if (counts(point.DownRate, received))
            lines = std::max(lines, static_cast<double>(point.DownRate));
        if (counts(point.UpRate, sent))
            lines = std::max(lines, static_cast<double>(point.UpRate));
    }
    shape.Top = ScaleTop(std::max(moved, lines));

    const QFontMetricsF metrics(font());
    const double labelWidth =
        std::max(metrics.horizontalAdvance(AxisText(shape.Top)), metrics.horizontalAdvance(AxisText(shape.Top / 2)));
    // Beneath the totals a row for the marks' labels; beneath the area the time axis.
    const double top = 2 * (metrics.height() + Margin / 2) + Margin / 2;
    const double bottom = metrics.height() + Margin;
    shape.Area = QRectF(QPointF(labelWidth + 2 * Margin, top), QPointF(width() - 2 * Margin, height() - bottom));
    const QRectF& area = shape.Area;

    const auto xOf = [&](int index) { return area.left() + area.width() * (index + 1) / THistory::Slots; };
    const auto yOf = [&](double rate) { return area.bottom() - area.height() * std::min(rate, shape.Top) / shape.Top; };
    std::optional<double> downY;
    std::optional<double> upY;
    for (int i = 0; i < THistory::Slots; ++i) {
        const THistory::TPoint point = History_.Point(i);
        if (!point.Seen)
            continue;
        const double x = xOf(i);
        if (shape.Received.isEmpty()) {
            // The first point starts at its slot's beginning, so that a line shows from the first sample on.
            const double start = xOf(i - 1);
            shape.Received << QPointF(start, yOf(point.Received));
            shape.Sent << QPointF(start, yOf(point.Sent));
            StepTo(shape.DownReference, downY, start, point.DownRate, area, shape.Top);
            StepTo(shape.UpReference, upY, start, point.UpRate, area, shape.Top);
        }
        shape.Received << QPointF(x, yOf(point.Received));
        shape.Sent << QPointF(x, yOf(point.Sent));
        StepTo(shape.DownReference, downY, x, point.DownRate, area, shape.Top);
        StepTo(shape.UpReference, upY, x, point.UpRate, area, shape.Top);
    }

    // What the dashed lines are: without a single line each client has the
    // line's rate, while the plot shows them all together.
    const engine::TLineFigures& now = History_.Line();
    const bool perClient = !now.SingleLine && History_.Open() > 1;
    const QString reference =
        Texts_.LookupText(perClient ? QStringLiteral("IDS_GraphLinePerClient") : QStringLiteral("IDS_GraphLine"));
    if (downY && now.BytesPerSecond >= 1)
        shape.DownLabel = {QPointF(area.right(), *downY),
                           reference.arg(QStringLiteral("\u2193") + RateText(now.BytesPerSecond))};
    if (upY && now.Conditions.UpBytesPerSecond && *now.Conditions.UpBytesPerSecond >= 1)
        shape.UpLabel = {QPointF(area.right(), *upY),
                         reference.arg(QStringLiteral("\u2191") + RateText(*now.Conditions.UpBytesPerSecond))};

    const std::int64_t startMs = History_.EndMs() - THistory::Slots * THistory::SlotMs;
    for (int i = 0; i < History_.MarkCount(); ++i) {
        const engine::TLineMark& mark = History_.Mark(i);
        const bool pinned = mark.AtMs <= startMs;
        const double share = std::clamp(static_cast<double>(mark.AtMs - startMs) / MinuteMs, 0.0, 1.0);
        shape.Marks.append({area.left() + area.width() * share, MarkLabel(mark.Line), pinned});
    }
    return shape;
}

QColor TThroughputPlot::SeriesColor(bool sent) const
{
    // Brighter on a dark base, so that both stand out from it and from each other.
    const bool dark = palette().color(QPalette::Base).lightness() < 128;
    if (sent)
        return dark ? QColor(255, 170, 70) : QColor(204, 96, 0);
    return dark ? QColor(110, 176, 255) : QColor(24, 96, 200);
}

QString TThroughputPlot::ValuesAt(double x) const
{
    const QRectF area = Shape().Area;
    if (!History_.Started() || x < area.left() || x > area.right())
        return {};
    const int index =
        std::clamp(static_cast<int>((x - area.left()) / area.width() * THistory::Slots), 0, THistory::Slots - 1);
    const THistory::TPoint point = History_.Point(index);
    if (!point.Seen)
        return {};
    const double secondsAgo = static_cast<double>(THistory::Slots - 1 - index) * THistory::SlotMs / 1000.0;
    const auto rate = [](double bytesPerSecond) -> QString {
        return BytesText(static_cast<std::int64_t>(std::llround(bytesPerSecond))) + QStringLiteral("/s");
    };
    return Texts_.LookupText(QStringLiteral("IDS_GraphValues"))
        .arg(QLocale().toString(secondsAgo, 'f', 1), rate(point.Received), rate(point.Sent));
}

bool TThroughputPlot::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QString values = ValuesAt(help->pos().x());
        if (values.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), values, this);
        return true;
    }
    return QWidget::event(event);
}

void TThroughputPlot::mouseMoveEvent(QMouseEvent* event)
{
    // The tip follows the mouse along the minute.
    if (QToolTip::isVisible()) {
        const QString values = ValuesAt(event->position().x());
        if (!values.isEmpty())
            QToolTip::showText(event->globalPosition().toPoint(), values, this);
    }
    QWidget::mouseMoveEvent(event);
}

void TThroughputPlot::paintEvent(QPaintEvent* /*event*/)
{
    const TShape shape = Shape();
    const QRectF& area = shape.Area;
    const QPalette& colours = palette();
    const QColor text = colours.color(QPalette::Text);
    QColor grid = colours.color(QPalette::Mid);
    QPainter painter(this);
    painter.fillRect(rect(), colours.color(QPalette::Base));
    painter.setPen(colours.color(QPalette::Mid));
    painter.drawLine(QPointF(0, 0.5), QPointF(width(), 0.5));
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetricsF metrics(font());

    // The totals, each with its series' colour where it has one.
    const QStringList totals = TotalsTexts();
    double x = Margin;
    const double headY = Margin / 2;
    const double box = metrics.ascent() * 0.8;
    for (int i = 0; i < totals.size(); ++i) {
        if (i < 2) {
            painter.fillRect(QRectF(x, headY + (metrics.height() - box) / 2, box, box), SeriesColor(i == 1));
            x += box + Margin / 2;
        }
        painter.setPen(text);
        painter.drawText(QRectF(x, headY, metrics.horizontalAdvance(totals[i]) + 1, metrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, totals[i]);
        x += metrics.horizontalAdvance(totals[i]) + 3 * Margin;
    }

    // The grid: three rates and a line every quarter of a minute.
    grid.setAlpha(110);
    painter.setPen(QPen(grid, 1));
    for (const double share : {0.0, 0.5, 1.0})
        painter.drawLine(QPointF(area.left(), area.bottom() - area.height() * share),
                         QPointF(area.right(), area.bottom() - area.height() * share));
    for (int quarter = 0; quarter <= 4; ++quarter) {
        const double gx = area.left() + area.width() * quarter / 4;
        painter.drawLine(QPointF(gx, area.top()), QPointF(gx, area.bottom()));
    }
    painter.setPen(text);
    const double labelRight = area.left() - Margin;
    const auto rateLabel = [&](double share, const QString& label) {
        const double y = area.bottom() - area.height() * share;
        painter.drawText(QRectF(0, y - metrics.height() / 2, labelRight, metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, label);
    };
    rateLabel(0, QStringLiteral("0"));
    rateLabel(0.5, AxisText(shape.Top / 2));
    rateLabel(1, AxisText(shape.Top));
    for (int quarter = 0; quarter <= 4; ++quarter) {
        const double gx = area.left() + area.width() * quarter / 4;
        const QString label = quarter == 4 ? Texts_.LookupText(QStringLiteral("IDS_GraphNow"))
                                           : QStringLiteral("\u2212%1 s").arg(60 - 15 * quarter);
        const double labelWidth = metrics.horizontalAdvance(label) + 2;
        const double left = quarter == 4 ? gx - labelWidth : (quarter == 0 ? gx : gx - labelWidth / 2);
        painter.drawText(QRectF(left, area.bottom() + Margin / 2, labelWidth, metrics.height()), Qt::AlignCenter,
                         label);
    }

    if (!History_.Started()) {
        painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, Texts_.LookupText(QStringLiteral("IDS_GraphIdle")));
        return;
    }

    // The line's rates behind the series, dashed in their colours.
    for (const bool sent : {false, true}) {
        QPen dashed(SeriesColor(sent), 1.2, Qt::DashLine);
        painter.setPen(dashed);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(sent ? shape.UpReference : shape.DownReference);
    }
    for (const bool sent : {false, true}) {
        const TReferenceLabel& label = sent ? shape.UpLabel : shape.DownLabel;
        if (label.Text.isEmpty())
            continue;
        // Above its line at the right end, beneath it where the area's top would cut it.
        const double width = metrics.horizontalAdvance(label.Text) + 2;
        double top = label.At.y() - metrics.height() - 1;
        if (top < area.top())
            top = label.At.y() + 1;
        painter.setPen(SeriesColor(sent));
        painter.drawText(QRectF(label.At.x() - width - Margin / 2, top, width, metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, label.Text);
    }
    // Received under a light fill, sent on top of it.
    if (!shape.Received.isEmpty()) {
        QPolygonF filled = shape.Received;
        filled << QPointF(filled.last().x(), area.bottom()) << QPointF(filled.first().x(), area.bottom());
        QColor fill = SeriesColor(false);
        fill.setAlpha(45);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawPolygon(filled);
        painter.setBrush(Qt::NoBrush);
    }
    painter.setPen(QPen(SeriesColor(false), 1.6));
    painter.drawPolyline(shape.Received);
    painter.setPen(QPen(SeriesColor(true), 1.6));
    painter.drawPolyline(shape.Sent);

    // The marks: a line across the area, the label in the row above it. The
    // newest go first; an older label is cut short where a newer one begins.
    QColor markColour = text;
    markColour.setAlpha(150);
    const double labelTop = area.top() - metrics.height() - Margin / 2;
    double room = area.right();
    for (qsizetype i = shape.Marks.size() - 1; i >= 0; --i) {
        const TMarkAt& mark = shape.Marks[i];
        if (!mark.Pinned) {
            painter.setPen(QPen(markColour, 1, Qt::DotLine));
            painter.drawLine(QPointF(mark.X, labelTop), QPointF(mark.X, area.bottom()));
        }
        const double fullWidth = metrics.horizontalAdvance(mark.Label) + 2;
        // Right of its line; the newest left of it where the area ends.
        double left = mark.X + Margin / 2;
        if (room == area.right() && left + fullWidth > room)
            left = std::max(area.left(), mark.X - fullWidth - Margin / 2);
        const double labelWidth = std::min(fullWidth, room - left);
        if (labelWidth < metrics.averageCharWidth() * 4)
            continue;
        painter.setPen(text);
        painter.drawText(QRectF(left, labelTop, labelWidth, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(mark.Label, Qt::ElideRight, labelWidth));
        room = left - 2 * Margin;
    }
}

} // namespace ui
