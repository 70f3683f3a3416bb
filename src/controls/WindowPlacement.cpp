/*
 * Decides where a restored window goes so that its title bar can be reached. PlaceOnScreens()
 * keeps the stored rectangle if one screen shows enough of the bar; otherwise it picks a screen by
 * distance, then by overlap, and shrinks and shifts the rectangle into it.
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
    // A gap is positive on one side at most, so the maximum with 0 picks it. The 64-bit type keeps
    // the squares from overflowing.
    const qint64 dx = std::max({0, b.left() - a.right(), a.left() - b.right()});
    const qint64 dy = std::max({0, b.top() - a.bottom(), a.top() - b.bottom()});
    return dx * dx + dy * dy;
}

qint64 Overlap(const QRect& a, const QRect& b)
{
    const QRect common = a.intersected(b);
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
        // Each screen is tested alone: a grip split between two screens does not count.
        if (!seen.isEmpty() && seen.height() == titleBar && seen.width() >= grip)
            return stored;
    }
    const QRect whole = stored.adjusted(0, -titleBar, 0, 0);
    const QRect* nearest = nullptr;
    qint64 nearestDistance = std::numeric_limits<qint64>::max();
    qint64 nearestOverlap = -1;
    for (const QRect& screen : screens) {
        const qint64 distance = Distance(whole, screen);
        const qint64 overlap = Overlap(whole, screen);
        // All screens the window overlaps have distance 0, so the larger overlap decides among
        // them. On a full tie the earlier screen stays.
        if (distance < nearestDistance || (distance == nearestDistance && overlap > nearestOverlap)) {
            nearest = &screen;
            nearestDistance = distance;
            nearestOverlap = overlap;
        }
    }
    const QRect& area = *nearest;
    const int width = std::min(stored.width(), area.width());
    const int height = std::min(stored.height(), std::max(1, area.height() - titleBar));
    // On a 1920x1080 area at 0,0 with a 30 pixel title bar, an 800x600 window stored at 2000,500
    // goes to left 1920 - 800 = 1120 and top 1080 - 600 = 480.
    const int left = std::clamp(stored.left(), area.left(), area.right() + 1 - width);
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow, when the area is no taller than the title bar.
    const int top =
        std::clamp(stored.top(), area.top() + titleBar, std::max(area.top() + titleBar, area.bottom() + 1 - height));
    return {left, top, width, height};
}

QList<QRect> AvailableScreenAreas()
{
    QList<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens())
        areas.append(screen->availableGeometry());
    return areas;
}

} // namespace controls
