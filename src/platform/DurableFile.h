#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// Replaces a file so that after a crash or a power cut it holds either its
// old content or the new content whole, never a part: the bytes go to a
// temporary name beside it, are synced, renamed over the file, and the folder
// is synced so that the rename itself is on disk. Raises
// std::filesystem::filesystem_error naming the file when any step fails,
// a failed sync included; the temporary file is then removed.
void WriteFileDurably(const std::filesystem::path& file, std::string_view bytes);

// Whether `name` is the temporary file that a WriteFileDurably of a file
// named `fileName` leaves beside it when it is cut short.
bool IsCutWrite(std::string_view name, std::string_view fileName);

// Makes the entries of a folder (names created, renamed or removed in it)
// durable. Raises std::filesystem::filesystem_error when the sync fails.
void SyncFolder(const std::filesystem::path& folder);

// Makes a file's content durable. Raises std::filesystem::filesystem_error
// when the sync fails.
void SyncFile(const std::filesystem::path& file);

} // namespace platform
