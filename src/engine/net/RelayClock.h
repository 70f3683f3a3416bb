#pragma once

#include <poll.h>

#include <cstdint>
#include <limits>

namespace engine {

// The relay loop's time and its waits behind one small interface, so that a
// test can run the loop on real sockets with time that moves only when the
// test says so: the clock, and a poll of sockets that also ends when the
// clock reaches a given time.
class TRelayClock {
public:
    static constexpr std::int64_t Never = std::numeric_limits<std::int64_t>::max();

    virtual ~TRelayClock() = default;
    // Microseconds since an arbitrary fixed point; never goes backwards.
    virtual std::int64_t NowMicroseconds() = 0;
    // Waits until one of the count descriptors is ready (their revents set,
    // as poll(2) does) or the clock reaches wakeAt (Never: no limit). The
    // count of ready descriptors; 0 when the time came, or the wait was
    // interrupted.
    virtual int Poll(pollfd* fds, int count, std::int64_t wakeAt) = 0;
};

// The machine's steady clock; its waits end to the microsecond, and cost no
// descriptor of their own (a relay with thousands of clients holds three
// per client: its two sockets and its stop's bell).
class TSystemRelayClock final : public TRelayClock {
public:
    std::int64_t NowMicroseconds() override;
    int Poll(pollfd* fds, int count, std::int64_t wakeAt) override;
};

} // namespace engine
