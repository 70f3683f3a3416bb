#pragma once

#include <cstdint>
#include <limits>

namespace engine {

// A timer that a poll can wait on beside sockets: unlike a poll's own
// time-out, which the system may let run late by a millisecond, it rings
// within the thread's small timer slack, and a paced line's timing depends
// on that.
class TWakeTimer {
public:
    static constexpr std::int64_t Never = std::numeric_limits<std::int64_t>::max();

    TWakeTimer();
    ~TWakeTimer();
    TWakeTimer(const TWakeTimer&) = delete;
    TWakeTimer& operator=(const TWakeTimer&) = delete;

    int Fd() const { return Fd_; }
    // Rings in us microseconds (at once for none or less); never, for Never.
    void Set(std::int64_t us);
    // Takes a ring, so that the descriptor is quiet until the next one.
    void Clear();

private:
    int Fd_;
};

} // namespace engine
