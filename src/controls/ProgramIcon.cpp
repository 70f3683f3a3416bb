#include "controls/ProgramIcon.h"

#include <QPainter>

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

} // namespace controls
