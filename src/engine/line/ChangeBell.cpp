/*
 * Opens the pipe, rings by closing its write end, and releases what is left on destruction.
 */
#include "engine/line/ChangeBell.h"

#include <fcntl.h>
#include <unistd.h>

namespace engine {

TChangeBell::TChangeBell()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
        ReadFd_ = fds[0];
        WriteFd_ = fds[1];
    }
}

TChangeBell::~TChangeBell()
{
    Ring();
    if (ReadFd_ >= 0)
        ::close(ReadFd_);
}

void TChangeBell::Ring()
{
    if (WriteFd_ >= 0)
        ::close(WriteFd_);
    // Keeps a second Ring, the destructor's included, from closing a reused descriptor.
    WriteFd_ = -1;
}

} // namespace engine
