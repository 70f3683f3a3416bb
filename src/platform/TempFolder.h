#pragma once

#include <filesystem>
#include <string>

namespace platform {

// The temporary folder that the program and its installer agree on: TMPDIR
// when it is set, else /tmp, with links resolved. Raises
// std::filesystem::filesystem_error when it does not exist.
std::filesystem::path TempFolder();

// Whether a folder is one that the program makes for an update job: named by
// 32 hexadecimal digits and lying directly in the temporary folder, not
// reached through a link. No other folder is ever copied from or deleted.
bool IsJobExtractionFolder(const std::filesystem::path& extracted,
                           const std::filesystem::path& tempFolder = TempFolder());

// Whether two names of job folders name the same one as written: equal once
// trailing separators and dot entries are gone. An empty name names none.
bool NamesSameFolder(const std::string& a, const std::string& b);

} // namespace platform
