#include "update/StaleJobs.h"

#include "platform/TempFolder.h"
#include "xmlstore/HandOff.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>

namespace update {

namespace fs = std::filesystem;

namespace {

bool IsHex32(const std::string& text)
{
    return text.size() == 32 && text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// "<32 hex digits>.tmp.tar.gz": a download's archive.
bool IsArchiveName(const std::string& name)
{
    constexpr std::string_view Tail = ".tmp.tar.gz";
    return name.size() == 32 + Tail.size() && name.ends_with(Tail) && IsHex32(name.substr(0, 32));
}

} // namespace

void RemoveStaleJobs(const fs::path& applicationDir, const fs::path& tempFolder)
{
    std::string named;
    std::error_code error;
    const fs::path handOff = applicationDir / xmlstore::HandOffFileName;
    if (fs::exists(handOff, error)) {
        try {
            named = xmlstore::LoadHandOff(handOff).ExtractedPath;
        } catch (const std::exception&) {
            // A damaged hand-off file names no job to keep.
        }
    }
    const std::time_t before = std::time(nullptr) - std::chrono::seconds(StaleJobAge).count();
    for (fs::directory_iterator it(tempFolder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0 || info.st_uid != ::geteuid() || info.st_mtime > before)
            continue;
        std::error_code ignored;
        if (S_ISDIR(info.st_mode) && IsHex32(name) && !platform::NamesSameFolder(it->path().string(), named) &&
            platform::IsJobExtractionFolder(it->path(), tempFolder))
            fs::remove_all(it->path(), ignored);
        else if (S_ISREG(info.st_mode) && IsArchiveName(name))
            fs::remove(it->path(), ignored);
    }
}

} // namespace update
