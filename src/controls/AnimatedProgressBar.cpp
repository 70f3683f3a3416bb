#include "controls/AnimatedProgressBar.h"

#include "controls/Frame.h"

#include <QPainter>
#include <QTimer>

namespace controls {

TAnimatedProgressBar::TAnimatedProgressBar(QWidget* parent) : QWidget(parent), m_timer(new QTimer(this))
{
    resize(200, 9);
    connect(m_timer, &QTimer::timeout, this, &TAnimatedProgressBar::Tick);
    // The timer runs from creation, as the control always did; the block is
    // only drawn once Animate or ManualAnimate is on.
    m_timer->start(50);
}

void TAnimatedProgressBar::SetAnimate(bool on)
{
    m_animate = on;
    if (on) {
        m_position = -m_barWidth;
        m_timer->start();
    } else {
        m_timer->stop();
    }
}

void TAnimatedProgressBar::SetBarWidth(int width)
{
    m_barWidth = width;
    update();
}

int TAnimatedProgressBar::BarSpeed() const
{
    return m_timer->interval();
}

void TAnimatedProgressBar::SetBarSpeed(int milliseconds)
{
    m_timer->setInterval(milliseconds);
    update();
}

void TAnimatedProgressBar::SetBarColor(const QColor& color)
{
    m_barColor = color;
    update();
}

void TAnimatedProgressBar::SetBorderWidth(int width)
{
    m_borderWidth = width;
    update();
}

void TAnimatedProgressBar::SetBorderColor(const QColor& color)
{
    m_borderColor = color;
    update();
}

void TAnimatedProgressBar::SetColor(const QColor& color)
{
    m_color = color;
    update();
}

bool TAnimatedProgressBar::IsTimerActive() const
{
    return m_timer->isActive();
}

void TAnimatedProgressBar::Tick()
{
    m_position += m_barStep;
    if (m_position >= width())
        m_position = -m_barWidth;
    update();
}

void TAnimatedProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_color);
    if (m_animate || m_manualAnimate) {
        // The block's right column and bottom row stay free, as a rectangle
        // drawn without an outline always left them.
        painter.fillRect(QRect(QPoint(m_position, 1), QPoint(m_position + m_barWidth - 2, height() - 2)), m_barColor);
    }
    PaintFrame(painter, rect(), m_borderWidth, m_borderColor);
}

} // namespace controls
