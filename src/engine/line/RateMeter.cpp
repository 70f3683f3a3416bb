/*
 * Counts bytes in a ring of 100 ms slots and sums those still inside the window. Read goes by the
 * slot number stored beside each count, so outdated counts need no clearing until Add reuses their
 * place.
 */
#include "engine/line/RateMeter.h"

#include <algorithm>

namespace engine {

void TRateMeter::Add(std::int64_t bytes, std::int64_t nowMs)
{
    if (StartMs_ == Unused) {
        StartMs_ = nowMs;
        SlotOf_.fill(Unused);
    }
    const std::int64_t slot = nowMs / SlotMs;
    const auto i = static_cast<std::size_t>(slot % Slots);
    // At 2345 ms the slot is 23 and its place 3; a count still marked 13 is from the previous
    // round and restarts at 0.
    if (SlotOf_[i] != slot) {
        SlotOf_[i] = slot;
        Bytes_[i] = 0;
    }
    Bytes_[i] += bytes;
}

TRateMeter::TReading TRateMeter::Read(std::int64_t nowMs) const
{
    if (StartMs_ == Unused)
        return {};
    const std::int64_t slot = nowMs / SlotMs;
    // At 2345 ms the window begins with slot 14, at 1400 ms, so a full window spans 945 ms.
    const std::int64_t firstSlot = slot - Slots + 1;
    TReading reading;
    for (std::size_t i = 0; i < Bytes_.size(); ++i) {
        if (SlotOf_[i] >= firstSlot && SlotOf_[i] <= slot)
            reading.Bytes += Bytes_[i];
    }
    // The window's span, shorter while the meter is younger than it.
    reading.SpanMs = std::min(nowMs - firstSlot * SlotMs, std::max<std::int64_t>(nowMs - StartMs_, SlotMs));
    return reading;
}

} // namespace engine
