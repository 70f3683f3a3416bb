#include "engine/line/ChangeBell.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace engine {

// An eventfd that nobody reads: once written it stays readable for every
// poll that holds it, and each bell costs a single descriptor (a relay
// with thousands of clients has one per client).
TChangeBell::TChangeBell() : Fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TChangeBell::~TChangeBell()
{
    if (Fd_ >= 0)
        ::close(Fd_);
}

void TChangeBell::Ring()
{
    const std::uint64_t one = 1;
    if (Fd_ >= 0) [[maybe_unused]]
        const auto ignored = ::write(Fd_, &one, sizeof one);
}

} // namespace engine
