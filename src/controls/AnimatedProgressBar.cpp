#include "controls/AnimatedProgressBar.h"

#include "controls/Frame.h"

#include <QPainter>
#include <QTimer>

namespace controls {

TAnimatedProgressBar::TAnimatedProgressBar(QWidget* parent) : QWidget(parent), Timer_(new QTimer(this))
{
    resize(200, 9);
    connect(Timer_, &QTimer::timeout, this, &TAnimatedProgressBar::Tick);
    // The timer runs from creation, as the control always did; the block is
    // only drawn once Animate or ManualAnimate is on.
    Timer_->start(50);
}

void TAnimatedProgressBar::SetAnimate(bool on)
{
    Animate_ = on;
    if (on) {
        Position_ = -BarWidth_;
        Timer_->start();
    } else {
        Timer_->stop();
    }
}

void TAnimatedProgressBar::SetBarWidth(int width)
{
    BarWidth_ = width;
    update();
}

int TAnimatedProgressBar::BarSpeed() const
{
    return Timer_->interval();
}

void TAnimatedProgressBar::SetBarSpeed(int milliseconds)
{
    Timer_->setInterval(milliseconds);
    update();
}

void TAnimatedProgressBar::SetBarColor(const QColor& color)
{
    BarColor_ = color;
    update();
}

void TAnimatedProgressBar::SetBorderWidth(int width)
{
    BorderWidth_ = width;
    update();
}

void TAnimatedProgressBar::SetBorderColor(const QColor& color)
{
    BorderColor_ = color;
    update();
}

void TAnimatedProgressBar::SetColor(const QColor& color)
{
    Color_ = color;
    update();
}

bool TAnimatedProgressBar::IsTimerActive() const
{
    return Timer_->isActive();
}

void TAnimatedProgressBar::Tick()
{
    Position_ += BarStep_;
    if (Position_ >= width())
        Position_ = -BarWidth_;
    update();
}

void TAnimatedProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Color_);
    if (Animate_ || ManualAnimate_) {
        // The block's right column and bottom row stay free, as a rectangle
        // drawn without an outline always left them.
        painter.fillRect(QRect(QPoint(Position_, 1), QPoint(Position_ + BarWidth_ - 2, height() - 2)), BarColor_);
    }
    PaintFrame(painter, rect(), BorderWidth_, BorderColor_);
}

} // namespace controls
