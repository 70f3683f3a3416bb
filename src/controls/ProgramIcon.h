#pragma once

#include <QIcon>

namespace controls {

// Tardigo's icon for its windows and the tray, drawn rather than shipped.
QIcon ProgramIcon();

} // namespace controls
