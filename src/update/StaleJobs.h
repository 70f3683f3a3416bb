#pragma once

#include <chrono>
#include <filesystem>

namespace update {

// How old a job's leftovers must be before a start takes them for abandoned:
// a download or an extraction at work touches them far more often.
inline constexpr std::chrono::hours StaleJobAge{1};

// Removes what updates of this user left in the temporary folder when the
// program was killed in the middle (a downloaded archive, an extraction
// folder) and nobody will use any more: entries of the user's own, named as
// the program names them, untouched for StaleJobAge, and not the job that the
// installation's hand-off file names for its installer.
void RemoveStaleJobs(const std::filesystem::path& applicationDir, const std::filesystem::path& tempFolder);

} // namespace update
