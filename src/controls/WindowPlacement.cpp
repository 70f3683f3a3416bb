/*
 * Fits a remembered window rectangle to the screens present now, and converts such rectangles
 * between logical coordinates and a screen's own pixels. Rectangles leave out the title bar, so
 * the placing code adds it above the top edge for its tests and limits. Placement works only on
 * the areas passed in; the area query and the conversions read the live screens from Qt.
 */
#include "controls/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <limits>

namespace controls {
namespace {

constexpr int GripWidth = 100;

// The squared distance between two rectangles; 0 when they overlap.
qint64 Distance(const QRect& a, const QRect& b)
{
    // QRect's right() is the last column inside, so rectangles that merely touch are 1 apart:
    // right 99 against left 100 gives dx 1.
    const qint64 dx = std::max({0, b.left() - a.right(), a.left() - b.right()});
    const qint64 dy = std::max({0, b.top() - a.bottom(), a.top() - b.bottom()});
    return dx * dx + dy * dy;
}

qint64 Overlap(const QRect& a, const QRect& b)
{
    const QRect common = a.intersected(b);
    // Widening before the multiplication keeps the area from overflowing int.
    return common.isEmpty() ? 0 : qint64{common.width()} * common.height();
}

} // namespace

QRect PlaceOnScreens(const QRect& stored, const QList<QRect>& screens, int titleBar)
{
    if (screens.isEmpty())
        return stored;
    const QRect bar(stored.left(), stored.top() - titleBar, stored.width(), titleBar);
    const int grip = std::min(GripWidth, stored.width());
    for (const QRect& screen : screens) {
        const QRect seen = bar.intersected(screen);
        if (seen.isEmpty() || seen.height() != titleBar || seen.width() < grip)
            continue;
        // Fitting by size is enough: a window partly off the screen stays where it is, since its
        // bar can still be dragged.
        if (stored.width() <= screen.width() && stored.height() + titleBar <= screen.height())
            return stored;
        // Larger than its screen (another scale, a smaller monitor): it would
        // hang off it whichever way it were dragged.
        const int width = std::min(stored.width(), screen.width());
        const int height = std::min(stored.height(), std::max(1, screen.height() - titleBar));
        return {std::clamp(stored.left(), screen.left(), screen.right() + 1 - width),
                std::clamp(stored.top(), screen.top() + titleBar, screen.bottom() + 1 - height), width, height};
    }
    const QRect whole = stored.adjusted(0, -titleBar, 0, 0);
    const QRect* nearest = nullptr;
    qint64 nearestDistance = std::numeric_limits<qint64>::max();
    qint64 nearestOverlap = -1;
    for (const QRect& screen : screens) {
        const qint64 distance = Distance(whole, screen);
        const qint64 overlap = Overlap(whole, screen);
        // Screens the window overlaps all have distance 0, so the larger shared area decides; a
        // full tie keeps the earlier screen. The first screen beats the starting maximum, so
        // nearest is set after the loop.
        if (distance < nearestDistance || (distance == nearestDistance && overlap > nearestOverlap)) {
            nearest = &screen;
            nearestDistance = distance;
            nearestOverlap = overlap;
        }
    }
    const QRect& area = *nearest;
    const int width = std::min(stored.width(), area.width());
    const int height = std::min(stored.height(), std::max(1, area.height() - titleBar));
    const int left = std::clamp(stored.left(), area.left(), area.right() + 1 - width);
    // On an area no taller than the title bar the upper limit would fall below the lower one,
    // which std::clamp does not allow; the inner max prevents that.
    const int top =
        std::clamp(stored.top(), area.top() + titleBar, std::max(area.top() + titleBar, area.bottom() + 1 - height));
    return {left, top, width, height};
}

QRect KeepOnScreen(const QRect& placed, const QRect& wanted, const QList<QRect>& screens, int titleBar)
{
    for (const QRect& screen : screens) {
        if (!screen.contains(wanted.adjusted(0, -titleBar, 0, 0)))
            continue;
        // On a screen 1920 wide starting at 0, a window wanted at left 1500 with width 400 that
        // grew to 600 moves to left 1320; PlaceOnScreens would leave it hanging over the edge.
        const int width = std::min(placed.width(), screen.width());
        const int height = std::min(placed.height(), std::max(1, screen.height() - titleBar));
        return {std::clamp(placed.left(), screen.left(), screen.right() + 1 - width),
                std::clamp(placed.top(), screen.top() + titleBar,
                           std::max(screen.top() + titleBar, screen.bottom() + 1 - height)),
                width, height};
    }
    return PlaceOnScreens(placed, screens, titleBar);
}

QList<QRect> AvailableScreenAreas()
{
    QList<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens())
        areas.append(screen->availableGeometry());
    return areas;
}

namespace {

// A screen's own pixels begin where its logical area does: only the size scales.
QRect DeviceArea(const QScreen& screen)
{
    const QRect g = screen.geometry();
    const qreal ratio = screen.devicePixelRatio();
    return {g.topLeft(), QSize(qRound(g.width() * ratio), qRound(g.height() * ratio))};
}

QRect Scaled(const QRect& r, const QPoint& origin, qreal factor)
{
    // Only the offset from origin is scaled: with origin x 1920 and factor 1.5, left 2020 becomes
    // 1920 + 100 * 1.5 = 2070.
    const QPointF topLeft = QPointF(origin) + QPointF(r.topLeft() - origin) * factor;
    return {topLeft.toPoint(), QSize(qRound(r.width() * factor), qRound(r.height() * factor))};
}

} // namespace

QRect ToDevicePixels(const QRect& logical)
{
    const QScreen* screen = QGuiApplication::screenAt(logical.center());
    if (screen == nullptr)
        screen = QGuiApplication::screenAt(logical.topLeft());
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return logical;
    return Scaled(logical, screen->geometry().topLeft(), screen->devicePixelRatio());
}

QRect FromDevicePixels(const QRect& device)
{
    const QScreen* found = nullptr;
    for (const QScreen* screen : QGuiApplication::screens()) {
        // Scaled areas can overlap, as their corners stay put while their sizes grow; the last
        // match in Qt's order wins.
        if (DeviceArea(*screen).contains(device.topLeft()))
            found = screen;
    }
    if (found == nullptr)
        found = QGuiApplication::primaryScreen();
    if (found == nullptr)
        return device;
    return Scaled(device, found->geometry().topLeft(), 1 / found->devicePixelRatio());
}

} // namespace controls
