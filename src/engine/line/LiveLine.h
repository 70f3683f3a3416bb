#pragma once

#include "engine/line/LineConditions.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace engine {

// The line as it is now: its speed, whether all clients share it, and the
// conditions beyond the speed.
struct TLineFigures {
    std::int32_t BytesPerSecond = 0; // the download's rate, and the whole line's without an upload rate
    bool SingleLine = false;
    TLineConditions Conditions;
    bool operator==(const TLineFigures&) const = default;
};

// The figures every relayed connection follows, changeable while they run:
// each connection looks at Version() between its pieces and reads the new
// figures only when it moved.
class TLiveLine {
public:
    void Set(const TLineFigures& figures)
    {
        std::lock_guard guard(Lock_);
        if (figures == Figures_)
            return;
        Figures_ = figures;
        Version_.fetch_add(1, std::memory_order_release);
    }
    TLineFigures Figures() const
    {
        std::lock_guard guard(Lock_);
        return Figures_;
    }
    std::uint64_t Version() const { return Version_.load(std::memory_order_acquire); }

private:
    mutable std::mutex Lock_;
    TLineFigures Figures_;
    std::atomic<std::uint64_t> Version_{0};
};

} // namespace engine
