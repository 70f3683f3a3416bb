/*
 * Paints a frame as four filled strips, one along each side, which overlap at the corners.
 */
#include "controls/Frame.h"

#include <QPainter>

namespace controls {

void PaintFrame(QPainter& painter, const QRect& rect, int width, const QColor& color)
{
    if (width <= 0)
        return;
    const int w = rect.width();
    const int h = rect.height();
    const QPoint origin = rect.topLeft();
    painter.fillRect(QRect(origin, QSize(w, width)), color);
    // The last rows: with a height of 9 and a width of 2 it starts 7 down and covers rows 7 and 8.
    painter.fillRect(QRect(origin + QPoint(0, h - width), QSize(w, width)), color);
    painter.fillRect(QRect(origin, QSize(width, h)), color);
    painter.fillRect(QRect(origin + QPoint(w - width, 0), QSize(width, h)), color);
}

} // namespace controls
