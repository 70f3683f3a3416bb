#pragma once

#include <QColor>
#include <QRect>

class QPainter;

namespace controls {

// Paints a frame `width` pixels wide just inside `rect`, with sharp corners and
// no anti-aliasing, so that every pixel of it is exactly `color`.
void PaintFrame(QPainter& painter, const QRect& rect, int width, const QColor& color);

} // namespace controls
