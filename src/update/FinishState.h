#pragma once

namespace update {

// How an update session ended; shown on the wizard's last page.
enum class TFinishState { fsNone = 0, fsSuccess = 1, fsAbort = 2, fsError = 3, fsNoUpdates = 4 };

} // namespace update
