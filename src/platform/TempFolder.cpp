#include "platform/TempFolder.h"

#include <cstdlib>

namespace platform {

std::filesystem::path TempFolder()
{
#ifdef _WIN32
    return std::filesystem::canonical(std::filesystem::temp_directory_path());
#else
    const char* tmpdir = std::getenv("TMPDIR");
    return std::filesystem::canonical(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp");
#endif
}

} // namespace platform
