#pragma once

#include <QList>
#include <QRect>

namespace controls {

// Where a window restored at `stored` (its inner rectangle, the title bar of
// height `titleBar` right above it) is placed on the screens' available areas:
// where it is while its whole title bar is on a screen over at least 100 pixels
// (the window's width, for a narrower one), so that it can be seen and dragged;
// otherwise moved onto the nearest screen, as close to `stored` as it fits there,
// its size kept where that fits too. No screens: `stored` as it is.
QRect PlaceOnScreens(const QRect& stored, const QList<QRect>& screens, int titleBar);

// The available areas of the screens there are now.
QList<QRect> AvailableScreenAreas();

} // namespace controls
