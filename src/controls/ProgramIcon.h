#pragma once

#include <QIcon>
#include <QPixmap>

namespace controls {

// Tardigo's icon for its windows and the tray, drawn rather than shipped.
QIcon ProgramIcon();

// The icon with a warning sign in its corner: the tray's, while something is wrong.
QIcon ProgramWarningIcon();

// The same icon at one size; the desktop's icon files are exported from it at
// build time.
QPixmap ProgramIconPixmap(int size);

} // namespace controls
