/*
 * Locks the installation folder with flock from construction to destruction; closing the
 * descriptor releases the lock.
 */
#include "installer/InstallLock.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace installer {

TInstallLock::TInstallLock(const std::filesystem::path& root)
{
#ifndef _WIN32
    Fd_ = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // LOCK_NB makes flock fail at once instead of waiting for the other holder.
    if (Fd_ >= 0 && ::flock(Fd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(Fd_);
        Fd_ = -1;
    }
#endif
}

TInstallLock::~TInstallLock()
{
#ifndef _WIN32
    if (Fd_ >= 0)
        ::close(Fd_);
#endif
}

} // namespace installer
