#include "platform/TempFolder.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace platform {

namespace fs = std::filesystem;

std::filesystem::path TempFolder()
{
#ifdef _WIN32
    return std::filesystem::canonical(std::filesystem::temp_directory_path());
#else
    const char* tmpdir = std::getenv("TMPDIR");
    return std::filesystem::canonical(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp");
#endif
}

bool IsJobExtractionFolder(const std::filesystem::path& extracted, const std::filesystem::path& tempFolder)
{
    if (extracted.empty())
        return false;
    std::error_code error;
    fs::path folder = fs::absolute(extracted, error).lexically_normal();
    if (error)
        return false;
    if (!folder.has_filename())
        folder = folder.parent_path();
    const std::string name = folder.filename().string();
    if (name.size() != 32 || name.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)
        return false;
    // The folder must be where it claims to be: its parent is the temporary
    // folder (with links resolved) and the folder itself is no link.
    const fs::path parent = fs::weakly_canonical(folder.parent_path(), error);
    if (error || parent != fs::weakly_canonical(tempFolder, error) || error)
        return false;
    return !fs::is_symlink(fs::symlink_status(folder, error));
}

bool NamesSameFolder(const std::string& a, const std::string& b)
{
    const auto plain = [](std::string path) {
        while (path.size() > 1 && path.back() == fs::path::preferred_separator)
            path.pop_back();
        return fs::path(path).lexically_normal();
    };
    return !a.empty() && !b.empty() && plain(a) == plain(b);
}

} // namespace platform
