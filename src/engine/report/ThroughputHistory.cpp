/*
 * Turns periodic samples of a relay's running totals into bytes per slot, for a graph of the last
 * minute. Add restarts the history on a new activation, moves the ring up to the sample's slot,
 * spreads the bytes since the previous sample over the time between, and sets a mark when the
 * line's figures change. Point, MarkCount and Mark read the result relative to Slot_, so the
 * picture moves only through Add. The class holds no lock: calls on one object must not overlap.
 */
#include "engine/report/ThroughputHistory.h"

#include "engine/report/ConnectionFigures.h"

#include <algorithm>

namespace engine {

TThroughputSample TakeThroughputSample(TPortMapping& mapping, std::int64_t nowMs)
{
    const TRelayFigures figures = RelayFigures(mapping);
    // One look supplies both the figures and their version; two looks could pair one line's
    // figures with the next one's version.
    const TLineLook look = mapping.LiveLine().Look();
    return {nowMs, mapping.Relay().Active(), figures.Totals, figures.Open, look.Figures, look.Version};
}

bool TThroughputHistory::Add(const TThroughputSample& sample)
{
    const TRelayTotals& totals = sample.Totals;
    // Compared before Restart zeroes Totals_ and Open_, so a new activation is measured against
    // the last sample of the old one.
    const bool figuresMoved = totals.Received != Totals_.Received || totals.Sent != Totals_.Sent ||
                              totals.Opened != Totals_.Opened || sample.Open != Open_;
    // An inactive sample leaves the ring, Slot_ and LastMs_ alone; only the totals and the open
    // count follow it.
    if (!sample.Active) {
        const bool changed = Active_ || figuresMoved;
        Active_ = false;
        Totals_ = totals;
        Open_ = sample.Open;
        return changed;
    }
    // A new activation starts the totals again; one between two samples shows
    // only in totals that went back.
    const bool restart =
        !Active_ || totals.Received < Totals_.Received || totals.Sent < Totals_.Sent || totals.Opened < Totals_.Opened;
    // Restart zeroes Totals_, so the differences below cannot be negative: after 5000 bytes
    // received, a sample of 300 counts as 300 new ones.
    if (restart)
        Restart(sample);

    // A clock that went back is held at LastMs_, which gives Spread an empty span instead of a
    // negative one.
    const std::int64_t nowMs = std::max(sample.NowMs, LastMs_);
    const std::int64_t slot = nowMs / SlotMs;
    const bool moved = slot > Slot_;
    // Must come before Spread, which adds to slots that have to be emptied of older bytes first,
    // and before Line_ changes, so that skipped slots get the old line's rates.
    AdvanceTo(slot);
    const auto received = static_cast<double>(totals.Received - Totals_.Received);
    const auto sent = static_cast<double>(totals.Sent - Totals_.Sent);
    Spread(received, sent, LastMs_, nowMs);

    bool marked = restart;
    if (sample.LineVersion != LineVersion_) {
        LineVersion_ = sample.LineVersion;
        if (sample.Line != Line_) {
            Line_ = sample.Line;
            AddMark(nowMs, Line_);
            TSlot& current = SlotAt(Slot_);
            current.DownRate = Line_.BytesPerSecond;
            current.UpRate = Line_.Conditions.UpBytesPerSecond.value_or(0);
            marked = true;
        }
    }
    // Once the last bytes and the last mark have scrolled out of the minute
    // (and out of the second each point averages), the picture stands still.
    if (marked || received != 0 || sent != 0)
        BusyUntilMs_ = nowMs + static_cast<std::int64_t>(RingSize + 1) * SlotMs;
    LastMs_ = nowMs;
    Totals_ = totals;
    Open_ = sample.Open;
    // A new slot alone counts as a change only for (610 + 1) * 100 ms = 61.1 s after the last
    // bytes or mark.
    return marked || figuresMoved || (moved && nowMs <= BusyUntilMs_);
}

void TThroughputHistory::Restart(const TThroughputSample& sample)
{
    Ring_.fill({});
    Slot_ = sample.NowMs / SlotMs;
    LastMs_ = sample.NowMs;
    MarkHead_ = 0;
    MarkCount_ = 0;
    Started_ = true;
    Active_ = true;
    // The bytes counted before this first sample land in its slot.
    Totals_ = {};
    Open_ = 0;
    Line_ = sample.Line;
    LineVersion_ = sample.LineVersion;
    AddMark(sample.NowMs, Line_);
    SlotAt(Slot_) = {0, 0, Line_.BytesPerSecond, Line_.Conditions.UpBytesPerSecond.value_or(0), true};
}

TThroughputHistory::TSlot& TThroughputHistory::SlotAt(std::int64_t slot)
{
    return Ring_[static_cast<std::size_t>(slot % static_cast<std::int64_t>(RingSize))];
}

const TThroughputHistory::TSlot& TThroughputHistory::SlotAt(std::int64_t slot) const
{
    return Ring_[static_cast<std::size_t>(slot % static_cast<std::int64_t>(RingSize))];
}

void TThroughputHistory::AdvanceTo(std::int64_t slot)
{
    if (slot <= Slot_)
        return;
    // After a long gap only one ring's worth is reset: from slot 1000 to 5000 it starts at 4391,
    // which makes 610 slots.
    const std::int64_t first = std::max(Slot_ + 1, slot - static_cast<std::int64_t>(RingSize) + 1);
    const TSlot fresh{0, 0, Line_.BytesPerSecond, Line_.Conditions.UpBytesPerSecond.value_or(0), true};
    for (std::int64_t k = first; k <= slot; ++k)
        SlotAt(k) = fresh;
    Slot_ = slot;
}

void TThroughputHistory::Spread(double received, double sent, std::int64_t fromMs, std::int64_t toMs)
{
    if (received == 0 && sent == 0)
        return;
    // The first sample after Restart has no span to divide by, so its bytes go whole into the slot
    // under way.
    if (toMs <= fromMs) {
        SlotAt(Slot_).Received += received;
        SlotAt(Slot_).Sent += sent;
        return;
    }
    // Evenly over the time since the last sample: a late tick is no spike.
    const auto span = static_cast<double>(toMs - fromMs);
    const std::int64_t oldest = Slot_ - static_cast<std::int64_t>(RingSize) + 1;
    // The end is exclusive. 1700 bytes from 250 to 420 ms give 500 to slot 2, 1000 to slot 3 and
    // 200 to slot 4.
    for (std::int64_t k = std::max(fromMs / SlotMs, oldest); k <= (toMs - 1) / SlotMs; ++k) {
        const std::int64_t overlap = std::min(toMs, (k + 1) * SlotMs) - std::max(fromMs, k * SlotMs);
        const double share = static_cast<double>(overlap) / span;
        SlotAt(k).Received += received * share;
        SlotAt(k).Sent += sent * share;
    }
}

TThroughputHistory::TPoint TThroughputHistory::Point(int index) const
{
    if (!Started_)
        return {};
    // Index 599 gives Slot_ - 1: the slot under way is left out, as it is still filling.
    const std::int64_t slot = Slot_ - Slots + index;
    const TSlot& own = SlotAt(slot);
    TPoint point{0, 0, own.DownRate, own.UpRate, own.Seen};
    // Point 0 reaches back to Slot_ - 609, which is why the ring has SmoothSlots more than the
    // minute shown.
    for (std::int64_t k = slot - SmoothSlots + 1; k <= slot; ++k) {
        point.Received += SlotAt(k).Received;
        point.Sent += SlotAt(k).Sent;
    }
    constexpr double Seconds = static_cast<double>(SmoothSlots * SlotMs) / 1000.0;
    point.Received /= Seconds;
    point.Sent /= Seconds;
    return point;
}

void TThroughputHistory::AddMark(std::int64_t atMs, const TLineFigures& line)
{
    // When full, the oldest mark gives up its place: head 0 and count 32 become 1 and 31, and the
    // new mark lands at (1 + 31) % 32 = 0.
    if (MarkCount_ == MaxMarks) {
        MarkHead_ = (MarkHead_ + 1) % MaxMarks;
        --MarkCount_;
    }
    Marks_[(MarkHead_ + MarkCount_) % MaxMarks] = {atMs, line};
    ++MarkCount_;
}

std::size_t TThroughputHistory::FirstShownMark() const
{
    // Picks the last mark at or before the start of the minute. With marks at 1000, 5000 and 70000
    // and a start of 6000, that is the second.
    const std::int64_t startMs = EndMs() - Slots * SlotMs;
    std::size_t first = 0;
    for (std::size_t i = 1; i < MarkCount_; ++i) {
        if (Marks_[(MarkHead_ + i) % MaxMarks].AtMs <= startMs)
            first = i;
    }
    return first;
}

int TThroughputHistory::MarkCount() const
{
    return static_cast<int>(MarkCount_ - FirstShownMark());
}

const TLineMark& TThroughputHistory::Mark(int index) const
{
    // The index is not checked and counts from the first shown mark, so it holds only until the
    // next Add.
    return Marks_[(MarkHead_ + FirstShownMark() + static_cast<std::size_t>(index)) % MaxMarks];
}

} // namespace engine
