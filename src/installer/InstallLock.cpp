#include "installer/InstallLock.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace installer {

namespace fs = std::filesystem;

namespace {

constexpr const char* LockName = ".neovane-lock";
constexpr int Attempts = 8;

} // namespace

// One open lock file of this process; the last one to let go removes it.
struct TInstallLock::THold {
    fs::path File;
    int Fd = -1;
    // A child made by fork inherits the registry, not the right to the lock.
    pid_t Owner = ::getpid();

    THold() = default;
    ~THold()
    {
#ifndef _WIN32
        if (Owner != ::getpid()) {
            ::close(Fd);
            return;
        }
        // Removed while still locked: whoever opened this file meanwhile
        // finds the name gone once it has the lock, and tries again.
        ::unlink(File.c_str());
        ::close(Fd);
#endif
    }
    THold(const THold&) = delete;
    THold& operator=(const THold&) = delete;
};

namespace {

std::mutex& HoldsLock()
{
    static std::mutex lock;
    return lock;
}

std::map<std::string, std::weak_ptr<TInstallLock::THold>>& Holds()
{
    static std::map<std::string, std::weak_ptr<TInstallLock::THold>> holds;
    return holds;
}

std::string KeyOf(const fs::path& root)
{
    std::error_code ignored;
    return fs::weakly_canonical(fs::absolute(root, ignored), ignored).string();
}

} // namespace

fs::path TInstallLock::PathIn(const fs::path& root)
{
    return root / LockName;
}

TInstallLock::TInstallLock(const fs::path& root)
{
#ifndef _WIN32
    const std::string key = KeyOf(root);
    const std::lock_guard<std::mutex> guard(HoldsLock());
    if (const std::shared_ptr<THold> shared = Holds()[key].lock(); shared && shared->Owner == ::getpid()) {
        Hold_ = shared;
        State_ = TState::lsHeld;
        return;
    }
    const fs::path file = PathIn(root);
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            Error_ = errno;
            return;
        }
        struct stat opened {};
        // A file that others may write, or that is not the user's, is no
        // lock of this user: someone else made it and could hold it.
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid() ||
            (opened.st_mode & 022) != 0) {
            ::close(fd);
            Error_ = EPERM;
            return;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            Error_ = errno;
            ::close(fd);
            State_ = Error_ == EWOULDBLOCK ? TState::lsBusy : TState::lsDenied;
            return;
        }
        struct stat named {};
        if (::lstat(file.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
            Hold_ = std::make_shared<THold>();
            Hold_->File = file;
            Hold_->Fd = fd;
            Holds()[key] = Hold_;
            State_ = TState::lsHeld;
            return;
        }
        // The holder before removed the file as it let go: lock the new one.
        ::close(fd);
    }
    Error_ = EBUSY;
    State_ = TState::lsBusy;
#else
    (void)root;
    State_ = TState::lsHeld;
#endif
}

TInstallLock::~TInstallLock()
{
    const std::lock_guard<std::mutex> guard(HoldsLock());
    Hold_.reset();
}

} // namespace installer
