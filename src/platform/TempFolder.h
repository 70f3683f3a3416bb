#pragma once

#include <filesystem>

namespace platform {

// The temporary folder that the program and its installer agree on: TMPDIR
// when it is set, else /tmp, with links resolved. Raises
// std::filesystem::filesystem_error when it does not exist.
std::filesystem::path TempFolder();

} // namespace platform
