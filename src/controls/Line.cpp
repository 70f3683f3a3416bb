#include "controls/Line.h"

#include <QPainter>

namespace controls {

TLine::TLine(QWidget* parent) : QWidget(parent), Color_(palette().color(QPalette::Button)) {}

void TLine::SetBorderWidth(int width)
{
    BorderWidth_ = width;
    update();
}

void TLine::SetLineWidth(int width)
{
    LineWidth_ = width;
    update();
}

void TLine::SetLineColor(const QColor& color)
{
    LineColor_ = color;
    update();
}

void TLine::SetLineAlign(TLineAlign align)
{
    LineAlign_ = align;
    update();
}

void TLine::SetColor(const QColor& color)
{
    Color_ = color;
    update();
}

// A line runs from its start point up to, not including, its end point, and is
// LineWidth pixels thick towards the inside. A bottom line mirrors the right
// one and stays inside too, so a one-pixel bottom line is visible.
QRect TLine::LineRect() const
{
    const int b = BorderWidth_;
    const int l = LineWidth_;
    const int w = width();
    const int h = height();
    switch (LineAlign_) {
    case alTop:
        return QRect(QPoint(b, b), QPoint(w - b - 1, b + l - 1));
    case alBottom:
        return QRect(QPoint(b, h - l - b), QPoint(w - b - 1, h - b - 1));
    case alLeft:
        return QRect(QPoint(b, b), QPoint(b + l - 1, h - b - 1));
    case alRight:
        return QRect(QPoint(w - l - b, b), QPoint(w - b - 1, h - b - 1));
    default:
        return {};
    }
}

void TLine::paintEvent(QPaintEvent*)
{
    const QRect line = LineRect();
    if (line.isEmpty() || LineWidth_ <= 0)
        return;
    QPainter painter(this);
    painter.fillRect(line, LineColor_);
}

} // namespace controls
