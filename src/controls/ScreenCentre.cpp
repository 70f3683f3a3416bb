/*
 * Centres a window, frame included, on the full screen area. The screen's origin is added for
 * further monitors: 400 wide on a 1920 wide screen starting at x 1920, it goes to x 2680.
 */
#include "controls/ScreenCentre.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace controls {

void CentreOnScreen(QWidget& window)
{
    const QScreen* screen = window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect area = screen->geometry();
    const QSize size = window.frameGeometry().size();
    window.move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
}

} // namespace controls
