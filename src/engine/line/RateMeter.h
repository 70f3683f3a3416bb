#pragma once

#include <array>
#include <cstdint>
#include <limits>

namespace engine {

// The bytes a line delivered over about the last second: a figure of what
// its client gets now, whatever the size of the pieces or the gaps between.
class TRateMeter {
public:
    static constexpr std::int64_t SlotMs = 100;
    static constexpr int Slots = 10;

    void Add(std::int64_t bytes, std::int64_t nowMs);
    struct TReading {
        std::int64_t Bytes = 0;
        std::int64_t SpanMs = 0; // the time they were counted over; 0 before the first
    };
    TReading Read(std::int64_t nowMs) const;

private:
    static constexpr std::int64_t Unused = std::numeric_limits<std::int64_t>::min();
    std::array<std::int64_t, Slots> Bytes_{};
    std::array<std::int64_t, Slots> SlotOf_{};
    std::int64_t StartMs_ = Unused;
};

} // namespace engine
