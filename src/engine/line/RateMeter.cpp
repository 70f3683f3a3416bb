/*
 * Counts bytes in a ring of time slots tagged with their absolute slot number, so a reading can
 * tell old slots from current ones without a timer clearing them. Add books bytes at one instant;
 * AddOver keeps one pending transfer, which Read interpolates and the next Add or AddOver settles
 * into the ring.
 */
#include "engine/line/RateMeter.h"

#include <algorithm>

namespace engine {

void TRateMeter::Put(std::int64_t bytes, std::int64_t slot)
{
    const auto i = static_cast<std::size_t>(slot % Slots);
    // Slots 13 and 23 share index 3: the newer tag evicts the older bytes.
    if (SlotOf_[i] != slot) {
        SlotOf_[i] = slot;
        Bytes_[i] = 0;
    }
    Bytes_[i] += bytes;
}

void TRateMeter::Add(std::int64_t bytes, std::int64_t nowMs)
{
    Settle();
    if (StartMs_ == Unused) {
        StartMs_ = nowMs;
        SlotOf_.fill(Unused);
    }
    Put(bytes, nowMs / SlotMs);
}

std::int64_t TRateMeter::Crossed(std::int64_t atMs) const
{
    if (SpreadBytes_ == 0)
        return 0;
    // The clamp yields 0 before the spread and all of it afterwards: 1000 bytes over 0 to 200 ms
    // give 250 at 50.
    const std::int64_t elapsed = std::clamp(atMs, SpreadFrom_, SpreadTo_) - SpreadFrom_;
    return SpreadBytes_ * elapsed / (SpreadTo_ - SpreadFrom_);
}

void TRateMeter::AddOver(std::int64_t bytes, std::int64_t fromMs, std::int64_t toMs)
{
    Settle();
    if (StartMs_ == Unused) {
        StartMs_ = fromMs;
        SlotOf_.fill(Unused);
    }
    SpreadBytes_ = bytes;
    SpreadFrom_ = fromMs;
    // At least 1 ms long, since Crossed divides by the length.
    SpreadTo_ = std::max(toMs, fromMs + 1);
}

void TRateMeter::Settle()
{
    if (SpreadBytes_ == 0)
        return;
    // Only the slots a reading can still see: one spread covers a second of line at most.
    const std::int64_t last = (SpreadTo_ - 1) / SlotMs;
    // Differences of running totals, so rounding loses no byte between neighbouring slots.
    for (std::int64_t slot = std::max(SpreadFrom_ / SlotMs, last - Slots + 1); slot <= last; ++slot)
        Put(Crossed((slot + 1) * SlotMs) - Crossed(slot * SlotMs), slot);
    SpreadBytes_ = 0;
}

TRateMeter::TReading TRateMeter::Read(std::int64_t nowMs) const
{
    if (StartMs_ == Unused)
        return {};
    const std::int64_t slot = nowMs / SlotMs;
    const std::int64_t firstSlot = slot - Slots + 1;
    TReading reading;
    for (std::size_t i = 0; i < Bytes_.size(); ++i) {
        if (SlotOf_[i] >= firstSlot && SlotOf_[i] <= slot)
            reading.Bytes += Bytes_[i];
    }
    reading.Bytes += Crossed(nowMs) - Crossed(firstSlot * SlotMs);
    // The window's span, shorter while the meter is younger than it.
    reading.SpanMs = std::min(nowMs - firstSlot * SlotMs, std::max<std::int64_t>(nowMs - StartMs_, SlotMs));
    return reading;
}

} // namespace engine
