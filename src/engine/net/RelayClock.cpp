#include "engine/net/RelayClock.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace engine {

// The same steady clock as platform::SystemClock(): a line that the loops
// and the handlers' throttle book together has one time.
std::int64_t TSystemRelayClock::NowMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int TSystemRelayClock::Poll(pollfd* fds, int count, std::int64_t wakeAt)
{
    // ppoll takes its time-out to the nanosecond, where poll's whole
    // milliseconds would make a paced line late by up to one on each wake.
    timespec timeout{};
    const timespec* limit = nullptr;
    if (wakeAt != Never) {
        const std::int64_t us = std::max<std::int64_t>(wakeAt - NowMicroseconds(), 0);
        timeout = {static_cast<time_t>(us / 1'000'000), static_cast<long>(us % 1'000'000) * 1000};
        limit = &timeout;
    }
    const int ready = ::ppoll(fds, static_cast<nfds_t>(count), limit, nullptr);
    return std::max(ready, 0);
}

} // namespace engine
