#pragma once

namespace update {

// The step the wizard asks the session to run when a page is entered or Finish is pressed.
enum class TWizardAction { waSearch = 0, waShowUpdates = 1, waDownload = 2, waFinish = 3 };

} // namespace update
