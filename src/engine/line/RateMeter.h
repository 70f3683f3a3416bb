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
    // Bytes that cross the line evenly from fromMs to toMs, which may lie
    // ahead: a reading counts the part of them that has crossed by then.
    void AddOver(std::int64_t bytes, std::int64_t fromMs, std::int64_t toMs);
    struct TReading {
        std::int64_t Bytes = 0;
        std::int64_t SpanMs = 0; // the time they were counted over; 0 before the first
    };
    TReading Read(std::int64_t nowMs) const;

private:
    // Puts the bytes of the spread transfer into the slots they cross.
    void Settle();
    // How many of the spread bytes have crossed by atMs.
    std::int64_t Crossed(std::int64_t atMs) const;
    void Put(std::int64_t bytes, std::int64_t slot);

    static constexpr std::int64_t Unused = std::numeric_limits<std::int64_t>::min();
    std::array<std::int64_t, Slots> Bytes_{};
    std::array<std::int64_t, Slots> SlotOf_{};
    std::int64_t StartMs_ = Unused;
    // The latest spread transfer: one at a time, as a connection's transfers follow each other.
    std::int64_t SpreadBytes_ = 0;
    std::int64_t SpreadFrom_ = 0;
    std::int64_t SpreadTo_ = 0;
};

} // namespace engine
