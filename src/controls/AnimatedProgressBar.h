#pragma once

#include <QColor>
#include <QWidget>

class QTimer;

namespace controls {

// An activity strip for waits of unknown length: a block crosses the framed
// strip from left to right, again and again, one BarStep per timer tick, and
// passes under the frame at both ends.
class TAnimatedProgressBar : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool manualAnimate READ ManualAnimate WRITE SetManualAnimate)
    Q_PROPERTY(bool animate READ Animate WRITE SetAnimate)
    Q_PROPERTY(int barWidth READ BarWidth WRITE SetBarWidth)
    Q_PROPERTY(int barSpeed READ BarSpeed WRITE SetBarSpeed)
    Q_PROPERTY(QColor barColor READ BarColor WRITE SetBarColor)
    Q_PROPERTY(int borderWidth READ BorderWidth WRITE SetBorderWidth)
    Q_PROPERTY(QColor borderColor READ BorderColor WRITE SetBorderColor)
    Q_PROPERTY(QColor color READ Color WRITE SetColor)
    Q_PROPERTY(int barStep READ BarStep WRITE SetBarStep)
public:
    explicit TAnimatedProgressBar(QWidget* parent = nullptr);

    // Draws the block even while not animating, still at its current position.
    bool ManualAnimate() const { return ManualAnimate_; }
    void SetManualAnimate(bool on) { ManualAnimate_ = on; }
    // Runs or stops the timer; switching on restarts the block just left of the strip.
    bool Animate() const { return Animate_; }
    void SetAnimate(bool on);
    int BarWidth() const { return BarWidth_; }
    void SetBarWidth(int width);
    // Milliseconds between ticks.
    int BarSpeed() const;
    void SetBarSpeed(int milliseconds);
    QColor BarColor() const { return BarColor_; }
    void SetBarColor(const QColor& color);
    int BorderWidth() const { return BorderWidth_; }
    void SetBorderWidth(int width);
    QColor BorderColor() const { return BorderColor_; }
    void SetBorderColor(const QColor& color);
    QColor Color() const { return Color_; }
    void SetColor(const QColor& color);
    // Pixels per tick; takes effect at the next tick.
    int BarStep() const { return BarStep_; }
    void SetBarStep(int step) { BarStep_ = step; }

    // The x coordinate of the block's left edge.
    int Position() const { return Position_; }
    bool IsTimerActive() const;

    QSize sizeHint() const override { return {200, 9}; }

public Q_SLOTS:
    // One step of the animation; the timer calls it, tests may too.
    void Tick();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer* Timer_;
    QColor BarColor_{58, 110, 165};
    QColor BorderColor_{Qt::black};
    QColor Color_{Qt::white};
    int BarWidth_ = 30;
    int BarStep_ = 1;
    int BorderWidth_ = 1;
    int Position_ = 0;
    bool Animate_ = false;
    bool ManualAnimate_ = false;
};

} // namespace controls
