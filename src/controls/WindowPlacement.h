#pragma once

#include <QList>
#include <QRect>

namespace controls {

// Where a window restored at `stored` (its inner rectangle, the title bar of
// height `titleBar` right above it) is placed on the screens' available areas:
// where it is while its whole title bar is on a screen over at least 100 pixels
// (the window's width, for a narrower one), so that it can be seen and dragged;
// otherwise moved onto the nearest screen, as close to `stored` as it fits there,
// its size kept where that fits too. A window larger than the screen its
// title bar is on shrinks to that screen and moves wholly onto it. No screens:
// `stored` as it is.
QRect PlaceOnScreens(const QRect& stored, const QList<QRect>& screens, int titleBar);

// The same for a window that was to be at `wanted` and is at `placed` after
// growing to its minimum or by its extras: where `wanted` was wholly on a
// screen, `placed` stays wholly on it too.
QRect KeepOnScreen(const QRect& placed, const QRect& wanted, const QList<QRect>& screens, int titleBar);

// The available areas of the screens there are now.
QList<QRect> AvailableScreenAreas();

// A window's rectangle in the screen's own pixels, and back: stored so, a
// place and size mean the same on the screen whatever scale the next run has.
QRect ToDevicePixels(const QRect& logical);
QRect FromDevicePixels(const QRect& device);

} // namespace controls
