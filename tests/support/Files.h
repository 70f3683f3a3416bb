#pragma once
// Whole files as bytes, for tests that prepare or check what lies on disk.

#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& file);
// Replaces the file with bytes, creating the folders above it; throws when it cannot.
void WriteFile(const std::filesystem::path& file, std::string_view bytes);

} // namespace testsupport
