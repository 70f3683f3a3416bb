/*
 * Draws the program's icon with QPainter: a rounded tile with a letter, and a variant with a
 * warning triangle over it. Measures derive from the requested size, so each size is drawn afresh
 * instead of scaled from another.
 */
#include "controls/ProgramIcon.h"

#include <QPainter>
#include <QPolygonF>

#include <algorithm>

namespace controls {

QPixmap ProgramIconPixmap(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(102, 102, 255), size / 16.0));
    painter.setBrush(QColor(230, 230, 255));
    painter.drawRoundedRect(QRectF(0.5, 0.5, size - 1.0, size - 1.0), size / 5.0, size / 5.0);
    QFont font(QStringLiteral("Arial"));
    font.setBold(true);
    font.setPixelSize(size * 3 / 4);
    painter.setFont(font);
    painter.setPen(QColor(51, 51, 170));
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("T"));
    // Painting must end before the pixmap is handed out, as a painter may not stay active on a
    // pixmap that is copied.
    painter.end();
    return pixmap;
}

QIcon ProgramIcon()
{
    QIcon icon;
    for (const int size : {16, 32, 64})
        icon.addPixmap(ProgramIconPixmap(size));
    return icon;
}

QIcon ProgramWarningIcon()
{
    QIcon icon;
    for (const int size : {16, 32, 64}) {
        QPixmap pixmap = ProgramIconPixmap(size);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // A sign large enough to tell at 16 pixels, over the lower right of the letter.
        const qreal side = size * 0.62;
        // At 16 pixels the side is 9.92, so the box starts at 6.08 and ends in the lower right
        // corner.
        const QRectF box(size - side, size - side, side, side);
        const QPolygonF triangle{QPointF(box.center().x(), box.top()), box.bottomRight(), box.bottomLeft()};
        // The outline never gets thinner than one pixel: 16 / 24 would give about 0.67.
        painter.setPen(QPen(QColor(90, 60, 0), std::max(1.0, size / 24.0)));
        painter.setBrush(QColor(255, 196, 0));
        painter.drawPolygon(triangle);
        QFont font(QStringLiteral("Arial"));
        font.setBold(true);
        font.setPixelSize(static_cast<int>(side * 0.7));
        painter.setFont(font);
        painter.setPen(Qt::black);
        // Lowering only the top edge moves the text's centre down by a tenth of the side, towards
        // the wide part of the triangle.
        painter.drawText(box.adjusted(0, side * 0.2, 0, 0), Qt::AlignCenter, QStringLiteral("!"));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace controls
