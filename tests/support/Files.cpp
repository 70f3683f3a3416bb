/*
 * Reads and writes whole files in binary mode, so that bytes pass unchanged.
 */
#include "support/Files.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testsupport {

std::string ReadFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::filesystem::path& file, std::string_view bytes)
{
    // A bare file name has no parent, and an empty path cannot be created.
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a late write error shows in the check below.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

} // namespace testsupport
