#pragma once

#include "engine/report/ThroughputHistory.h"

#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <QWidget>

namespace controls {
class TTranslationTable;
}

namespace ui {

// The relay's last minute as a graph: received and sent bytes per second,
// the line's rate dashed behind them, its changes marked on the time axis,
// and the session's totals above. It paints only when a sample changed what
// it shows, so an idle relay costs no paint.
class TThroughputPlot : public QWidget {
    Q_OBJECT
public:
    static constexpr int DesignHeight = 170;

    TThroughputPlot(const controls::TTranslationTable& texts, QWidget* parent = nullptr);

    void Add(const engine::TThroughputSample& sample);
    const engine::TThroughputHistory& History() const { return History_; }

    struct TMarkAt {
        double X = 0;
        QString Label;
        bool Pinned = false; // in force since before the minute shown
    };
    // What a paint draws, in the widget's coordinates.
    // A dashed line's label: at its right end, what the line is.
    struct TReferenceLabel {
        QPointF At;
        QString Text;
    };
    struct TShape {
        QRectF Area;
        double Top = 0; // bytes per second at the area's top
        QPolygonF Received;
        QPolygonF Sent;
        QPainterPath DownReference; // the line's rate, where it has one
        QPainterPath UpReference;   // the upload's own rate, where it has one
        QList<TMarkAt> Marks;
        TReferenceLabel DownLabel;
        TReferenceLabel UpLabel;
    };
    TShape Shape() const;
    // The figures of the moment under x, as the tip shows them; empty outside the data.
    QString ValuesAt(double x) const;
    // The session's totals as the graph's head shows them.
    QStringList TotalsTexts() const;

    // A line's figures at a glance, as a mark's label.
    static QString MarkLabel(const engine::TLineFigures& line);
    // The rate at the top of a graph whose highest value is highest: a round figure above it.
    static double ScaleTop(double highest);

protected:
    bool event(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QColor SeriesColor(bool sent) const;

    const controls::TTranslationTable& Texts_;
    engine::TThroughputHistory History_;
};

} // namespace ui
