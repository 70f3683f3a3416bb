/*
 * Draws the update windows' icons and pictures with QPainter each time they are asked for; nothing
 * is cached or shared between calls. The icons and the banner start from a transparent pixmap, so
 * the pixels around a shape let the background behind them show, while the side picture covers its
 * whole area with a gradient. QPixmap needs a running QGuiApplication, so none of these may be
 * called before it exists.
 */
#include "ui/update/UpdateImages.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace ui {

namespace {

const QColor kBlue(58, 110, 165);
const QColor kGreen(40, 150, 60);

// The fill is needed because a new QPixmap has undefined contents; without it the pixels no shape
// covers could show garbage.
QPixmap Blank(int width, int height)
{
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

} // namespace

QIcon TUpdateImages::ChangeMark()
{
    // A small written page: an arrow here would read as a collapsed branch.
    QPixmap pixmap = Blank(16, 16);
    QPainter painter(&pixmap);
    painter.setPen(QPen(kBlue, 1));
    painter.setBrush(Qt::white);
    painter.drawRect(3, 1, 9, 13);
    // Gives four text lines, at y = 4, 6, 8 and 10, inside the page outline.
    for (int y = 4; y <= 11; y += 2)
        painter.drawLine(5, y, 10, y);
    return QIcon(pixmap);
}

QIcon TUpdateImages::NoUpdate()
{
    QPixmap pixmap = Blank(16, 16);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::gray, 1));
    painter.setBrush(QColor(235, 235, 235));
    painter.drawEllipse(QRectF(3.5, 3.5, 9, 9));
    return QIcon(pixmap);
}

QIcon TUpdateImages::UpdateAvailable()
{
    QPixmap pixmap = Blank(16, 16);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kGreen);
    QPainterPath arrow; // pointing down: something to fetch
    arrow.moveTo(6, 2);
    arrow.lineTo(10, 2);
    arrow.lineTo(10, 8);
    arrow.lineTo(13, 8);
    arrow.lineTo(8, 14);
    arrow.lineTo(3, 8);
    arrow.lineTo(6, 8);
    arrow.closeSubpath();
    painter.drawPath(arrow);
    return QIcon(pixmap);
}

QPixmap TUpdateImages::Banner()
{
    QPixmap pixmap = Blank(32, 32);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kBlue, 2));
    painter.setBrush(QColor(230, 230, 255));
    painter.drawRoundedRect(QRectF(4, 3, 24, 26), 3, 3);
    // Three lines, at y = 10, 16 and 22, within the rounded page.
    for (int y = 10; y <= 22; y += 6)
        painter.drawLine(QPointF(9, y), QPointF(23, y));
    return pixmap;
}

QPixmap TUpdateImages::SidePicture(int width, int height)
{
    // Needs no transparent start, as the gradient fills every pixel.
    QPixmap pixmap(width, height);
    QPainter painter(&pixmap);
    QLinearGradient gradient(0, 0, 0, height);
    gradient.setColorAt(0, kBlue);
    gradient.setColorAt(1, QColor(230, 230, 255));
    painter.fillRect(pixmap.rect(), gradient);
    painter.setPen(QPen(QColor(255, 255, 255, 160), 3));
    painter.setBrush(Qt::NoBrush);
    // A few rising curves: the update on its way in.
    for (int i = 0; i < 4; ++i) {
        QPainterPath curve;
        // Each curve starts a tenth of the height below the one before: at height 368 the bases
        // are 202.4, 239.2, 276 and 312.8. The ends lie 10 pixels outside both edges, so the pen's
        // caps are cut off and the curves seem to run through the picture.
        const double base = height * (0.55 + 0.1 * i);
        curve.moveTo(-10, base);
        curve.cubicTo(width * 0.4, base - 60, width * 0.6, base - 120, width + 10, base - 150);
        painter.drawPath(curve);
    }
    return pixmap;
}

} // namespace ui
