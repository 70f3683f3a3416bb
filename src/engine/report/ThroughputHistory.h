#pragma once

#include "engine/line/LiveLine.h"
#include "engine/relay/PortMapping.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace engine {

// One look at the relay, as a front end takes it on its tick.
struct TThroughputSample {
    std::int64_t NowMs = 0;
    bool Active = false;
    TRelayTotals Totals; // since the activation, the ended connections included
    int Open = 0;
    TLineFigures Line; // in force now
    std::uint64_t LineVersion = 0;
};

// The relay's figures and its line now, from the same copies as the control API's statistics.
TThroughputSample TakeThroughputSample(TPortMapping& mapping, std::int64_t nowMs);

// The line's figures from a moment on.
struct TLineMark {
    std::int64_t AtMs = 0;
    TLineFigures Line;
};

// What the relay moved over the last minute, in slots of a tenth of a
// second, with the changes of the line and the totals of the session since
// the activation. Kept in fixed rings, so that a sample costs no allocation.
// While the relay is inactive time stands still: the last minute of the
// session and its totals stay to be looked at until the next activation.
class TThroughputHistory {
public:
    static constexpr std::int64_t SlotMs = 100;
    static constexpr int Slots = 600; // the minute shown
    // Each point is the rate over the last second, as the list's speeds are:
    // a slow line moves its bytes in bursts that a tenth of a second would show as spikes.
    static constexpr int SmoothSlots = 10;
    static constexpr std::size_t MaxMarks = 32;

    // Takes a sample; true when what a graph of the history shows changed.
    bool Add(const TThroughputSample& sample);

    struct TPoint {
        double Received = 0; // bytes per second
        double Sent = 0;
        std::int32_t DownRate = 0; // the line's, below 1 unlimited
        std::int32_t UpRate = 0;   // the line's upload's own; below 1 none
        bool Seen = false;         // after the activation
    };
    // Point 0 is the oldest, a minute ago; Slots - 1 the last complete slot.
    TPoint Point(int index) const;
    // The end of the newest point.
    std::int64_t EndMs() const { return Slot_ * SlotMs; }

    // The changes of the line within the minute shown, the oldest first; the
    // one in force at its start comes first when it began before.
    int MarkCount() const;
    const TLineMark& Mark(int index) const;

    bool Started() const { return Started_; }
    const TRelayTotals& Totals() const { return Totals_; }
    int Open() const { return Open_; }
    const TLineFigures& Line() const { return Line_; }

private:
    struct TSlot {
        double Received = 0;
        double Sent = 0;
        std::int32_t DownRate = 0;
        std::int32_t UpRate = 0;
        bool Seen = false;
    };
    static constexpr std::size_t RingSize = Slots + SmoothSlots;

    void Restart(const TThroughputSample& sample);
    TSlot& SlotAt(std::int64_t slot);
    const TSlot& SlotAt(std::int64_t slot) const;
    void AdvanceTo(std::int64_t slot);
    void Spread(double received, double sent, std::int64_t fromMs, std::int64_t toMs);
    void AddMark(std::int64_t atMs, const TLineFigures& line);
    std::size_t FirstShownMark() const;

    std::array<TSlot, RingSize> Ring_{};
    std::int64_t Slot_ = 0; // the slot now under way
    std::int64_t LastMs_ = 0;
    std::int64_t BusyUntilMs_ = 0;
    std::array<TLineMark, MaxMarks> Marks_{};
    std::size_t MarkHead_ = 0; // the oldest
    std::size_t MarkCount_ = 0;
    bool Started_ = false;
    bool Active_ = false;
    TRelayTotals Totals_;
    int Open_ = 0;
    TLineFigures Line_;
    std::uint64_t LineVersion_ = 0;
};

} // namespace engine
