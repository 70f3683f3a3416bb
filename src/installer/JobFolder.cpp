#include "installer/JobFolder.h"

#include <cerrno>
#include <cstring>
#include <string>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace installer {

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32
// Only the installing user may have made or changed it: anything another
// user could write may have been swapped for a program of theirs.
bool IsOwn(const struct stat& info)
{
    return info.st_uid == ::geteuid() && (info.st_mode & 022) == 0;
}

// Counts the files below an open folder (taking over `fd`); false at the
// first entry that is not the user's own plain file or folder.
bool CheckTree(int fd, std::size_t& files, int depth)
{
    DIR* folder = ::fdopendir(fd);
    if (folder == nullptr) {
        ::close(fd);
        return false;
    }
    bool own = depth < 64;
    while (own) {
        errno = 0;
        const dirent* entry = ::readdir(folder);
        if (entry == nullptr) {
            own = errno == 0;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        const int child = ::openat(::dirfd(folder), entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        struct stat info {};
        if (child < 0 || ::fstat(child, &info) != 0 || !IsOwn(info)) {
            if (child >= 0)
                ::close(child);
            own = false;
        } else if (S_ISDIR(info.st_mode)) {
            own = CheckTree(child, files, depth + 1);
        } else {
            ::close(child);
            own = S_ISREG(info.st_mode);
            ++files;
        }
    }
    ::closedir(folder);
    return own;
}
#endif

} // namespace

TJobFolder::TJobFolder(const fs::path& extracted)
{
#ifndef _WIN32
    std::string name = extracted.string();
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    if (name.empty())
        return;
    Fd_ = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (Fd_ < 0) {
        State_ = errno == ENOENT ? TState::jfMissing : TState::jfForeign;
        return;
    }
    struct stat info {};
    if (::fstat(Fd_, &info) != 0 || !S_ISDIR(info.st_mode) || !IsOwn(info)) {
        State_ = TState::jfForeign;
        return;
    }
    std::size_t files = 0;
    const int walk = ::openat(Fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (walk < 0 || !CheckTree(walk, files, 0)) {
        State_ = TState::jfForeign;
        return;
    }
    State_ = files == 0 ? TState::jfEmpty : TState::jfUsable;
#else
    std::error_code error;
    State_ = fs::is_directory(extracted, error) ? TState::jfUsable : TState::jfMissing;
#endif
}

TJobFolder::~TJobFolder()
{
#ifndef _WIN32
    if (Fd_ >= 0)
        ::close(Fd_);
#endif
}

fs::path TJobFolder::Source() const
{
    return "/proc/self/fd/" + std::to_string(Fd_);
}

} // namespace installer
