/*
 * Paints a filled panel, then its centred caption, then the frame on top, so that neither the fill
 * nor a long caption covers the frame. The setters store a value and schedule a repaint; the
 * border width also sets the contents margins, which keeps laid-out children off the frame.
 */
#include "controls/BorderPanel.h"

#include "controls/Frame.h"

#include <QPainter>

namespace controls {

TBorderPanel::TBorderPanel(QWidget* parent) : QWidget(parent)
{
    setContentsMargins(BorderWidth_, BorderWidth_, BorderWidth_, BorderWidth_);
}

void TBorderPanel::SetBorderColor(const QColor& color)
{
    BorderColor_ = color;
    update();
}

void TBorderPanel::SetBorderWidth(int width)
{
    BorderWidth_ = width;
    // The contents margins are where a layout places the children.
    setContentsMargins(width, width, width, width);
    update();
}

void TBorderPanel::SetColor(const QColor& color)
{
    Color_ = color;
    update();
}

void TBorderPanel::SetCaption(const QString& caption)
{
    Caption_ = caption;
    update();
}

void TBorderPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Color_);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignCenter, Caption_);
    PaintFrame(painter, rect(), BorderWidth_, BorderColor_);
}

} // namespace controls
