#pragma once

class QWidget;

namespace controls {

// Places a window in the middle of the screen it is on, as windows designed to
// open centred on the screen do (and not over their owner, as Qt places dialogs).
// Call before the window is first shown.
void CentreOnScreen(QWidget& window);

} // namespace controls
