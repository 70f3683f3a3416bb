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
    bool ManualAnimate() const { return m_manualAnimate; }
    void SetManualAnimate(bool on) { m_manualAnimate = on; }
    // Runs or stops the timer; switching on restarts the block just left of the strip.
    bool Animate() const { return m_animate; }
    void SetAnimate(bool on);
    int BarWidth() const { return m_barWidth; }
    void SetBarWidth(int width);
    // Milliseconds between ticks.
    int BarSpeed() const;
    void SetBarSpeed(int milliseconds);
    QColor BarColor() const { return m_barColor; }
    void SetBarColor(const QColor& color);
    int BorderWidth() const { return m_borderWidth; }
    void SetBorderWidth(int width);
    QColor BorderColor() const { return m_borderColor; }
    void SetBorderColor(const QColor& color);
    QColor Color() const { return m_color; }
    void SetColor(const QColor& color);
    // Pixels per tick; takes effect at the next tick.
    int BarStep() const { return m_barStep; }
    void SetBarStep(int step) { m_barStep = step; }

    // The x coordinate of the block's left edge.
    int Position() const { return m_position; }
    bool IsTimerActive() const;

    QSize sizeHint() const override { return {200, 9}; }

public Q_SLOTS:
    // One step of the animation; the timer calls it, tests may too.
    void Tick();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer* m_timer;
    QColor m_barColor{58, 110, 165};
    QColor m_borderColor{Qt::black};
    QColor m_color{Qt::white};
    int m_barWidth = 30;
    int m_barStep = 1;
    int m_borderWidth = 1;
    int m_position = 0;
    bool m_animate = false;
    bool m_manualAnimate = false;
};

} // namespace controls
