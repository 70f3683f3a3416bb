#pragma once

#include <QFont>

class QWidget;

namespace controls {

// The windows were designed in Arial and Tahoma. Where those are missing,
// their metric twins stand in, so that texts take the room they were
// designed for instead of whatever the system's fallback needs.
void RegisterFontTwins();

// family at 8 points, the size all the windows were designed with.
QFont DesignFont(const QString& family);

// Gives widget the font of its own, so that neither a language switch nor
// the font of its window changes the typeface; windows of their own (menus)
// do not take their parent's font, so they need it too.
void UseDesignFont(QWidget& widget, const QString& family);

} // namespace controls
