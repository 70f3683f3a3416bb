/*
 * Wraps a one-shot timerfd: Set replaces any earlier setting, and Clear makes it quiet after a
 * ring.
 */
#include "engine/net/WakeTimer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

namespace engine {

TWakeTimer::TWakeTimer() : Fd_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {}

TWakeTimer::~TWakeTimer()
{
    if (Fd_ >= 0)
        ::close(Fd_);
}

void TWakeTimer::Set(std::int64_t us)
{
    itimerspec when{};
    if (us != Never) {
        // A zero time would disarm the timer instead of ringing.
        us = std::max<std::int64_t>(us, 1);
        // 1'500'000 us becomes 1 s and 500'000'000 ns.
        when.it_value = {static_cast<time_t>(us / 1'000'000), static_cast<long>(us % 1'000'000) * 1000};
    }
    ::timerfd_settime(Fd_, 0, &when, nullptr);
}

void TWakeTimer::Clear()
{
    std::uint64_t rings = 0;
    // Non-blocking, so without a ring it returns at once.
    [[maybe_unused]] const auto ignored = ::read(Fd_, &rings, sizeof rings);
}

} // namespace engine
