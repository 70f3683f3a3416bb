#pragma once

#include <QIcon>

namespace ui {

// Tardigo's icon for its windows and the tray, drawn rather than shipped.
QIcon ProgramIcon();

} // namespace ui
