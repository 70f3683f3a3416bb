#include "engine/net/RelayClock.h"

#include <algorithm>
#include <array>
#include <chrono>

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
    std::array<pollfd, MaxDescriptors + 1> all{};
    const int n = std::min(count, MaxDescriptors);
    std::copy(fds, fds + n, all.begin());
    int polled = n;
    if (wakeAt != Never) {
        Timer_.Set(wakeAt - NowMicroseconds());
        all[static_cast<std::size_t>(n)] = {Timer_.Fd(), POLLIN, 0};
        ++polled;
    }
    const int ready = ::poll(all.data(), static_cast<nfds_t>(polled), -1);
    int mine = 0;
    for (int i = 0; i < n; ++i) {
        fds[i].revents = all[static_cast<std::size_t>(i)].revents;
        mine += fds[i].revents != 0 ? 1 : 0;
    }
    if (ready > 0 && polled > n && all[static_cast<std::size_t>(n)].revents != 0)
        Timer_.Clear();
    return mine;
}

} // namespace engine
