#include "controls/BorderPanel.h"

#include "controls/Frame.h"

#include <QPainter>

namespace controls {

TBorderPanel::TBorderPanel(QWidget* parent) : QWidget(parent)
{
    setContentsMargins(m_borderWidth, m_borderWidth, m_borderWidth, m_borderWidth);
}

void TBorderPanel::SetBorderColor(const QColor& color)
{
    m_borderColor = color;
    update();
}

void TBorderPanel::SetBorderWidth(int width)
{
    m_borderWidth = width;
    // The contents margins are where a layout places the children.
    setContentsMargins(width, width, width, width);
    update();
}

void TBorderPanel::SetColor(const QColor& color)
{
    m_color = color;
    update();
}

void TBorderPanel::SetCaption(const QString& caption)
{
    m_caption = caption;
    update();
}

void TBorderPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_color);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignCenter, m_caption);
    PaintFrame(painter, rect(), m_borderWidth, m_borderColor);
}

} // namespace controls
