#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace engine {

// When a line is free for the next bytes: each transfer books its line time
// after the previous one. A line left idle may make up for the pause only up
// to a small fixed credit, never more, however long or often it was idle, so
// that a pause never turns into a burst above the line speed. Time spent
// waiting for the line is not idle time: it belongs to the one who used it.
class TLineClock {
public:
    // The most idle time a transfer that sleeps after itself may make up:
    // enough to cover the relay's own work between two transfers and a late
    // wake-up from that sleep.
    static constexpr std::int64_t MaxIdleCredit = 2000; // microseconds
    // A line paced piece by piece books its next piece before the line is
    // free, so it never needs to make up for a late wake-up; with any credit
    // the first bytes after a pause would arrive before the ideal line's.
    static constexpr std::int64_t NoIdleCredit = 0;

    // Books bytes at bytesPerSecond whose socket call ran from callStart to
    // callEnd (microseconds), making up for at most credit of idle line; the
    // time at which they are through the line.
    std::int64_t Book(std::int64_t bytes, std::int32_t bytesPerSecond, std::int64_t callStart, std::int64_t callEnd,
                      std::int64_t credit = MaxIdleCredit)
    {
        if (FreeAt_ == Unused)
            FreeAt_ = callStart;
        // Carrying the remainder of the division keeps the long-run average
        // exact even for transfers worth less than a microsecond each.
        const std::int64_t scaled = bytes * 1'000'000 + Remainder_;
        Remainder_ = scaled % bytesPerSecond;
        FreeAt_ = std::max(FreeAt_, callEnd - credit) + scaled / bytesPerSecond;
        return FreeAt_;
    }

private:
    static constexpr std::int64_t Unused = std::numeric_limits<std::int64_t>::min();
    std::int64_t FreeAt_ = Unused;
    std::int64_t Remainder_ = 0;
};

} // namespace engine
