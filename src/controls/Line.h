#pragma once

#include <QColor>
#include <QWidget>

namespace controls {

// Draws one straight line along an edge of the control (a heading's underline,
// a vertical separator) and nothing else: what lies behind shows through.
class TLine : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int borderWidth READ BorderWidth WRITE SetBorderWidth)
    Q_PROPERTY(int lineWidth READ LineWidth WRITE SetLineWidth)
    Q_PROPERTY(QColor lineColor READ LineColor WRITE SetLineColor)
    Q_PROPERTY(TLineAlign lineAlign READ LineAlign WRITE SetLineAlign)
    Q_PROPERTY(QColor color READ Color WRITE SetColor)
public:
    enum TLineAlign { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
    Q_ENUM(TLineAlign)

    explicit TLine(QWidget* parent = nullptr);

    // Distance of the line from the control's edges.
    int BorderWidth() const { return BorderWidth_; }
    void SetBorderWidth(int width);
    int LineWidth() const { return LineWidth_; }
    void SetLineWidth(int width);
    QColor LineColor() const { return LineColor_; }
    void SetLineColor(const QColor& color);
    TLineAlign LineAlign() const { return LineAlign_; }
    void SetLineAlign(TLineAlign align);
    // Kept for forms that set it; the line never paints its background.
    QColor Color() const { return Color_; }
    void SetColor(const QColor& color);

    // The pixels the line covers; empty for the alignments that draw nothing.
    QRect LineRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor LineColor_{Qt::black};
    QColor Color_;
    int BorderWidth_ = 0;
    int LineWidth_ = 1;
    TLineAlign LineAlign_ = alTop;
};

} // namespace controls
