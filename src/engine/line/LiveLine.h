#pragma once

#include "engine/line/ChangeBell.h"
#include "engine/line/LineConditions.h"
#include "engine/line/LookupCache.h"
#include "platform/Mutex.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace engine {

// The line as it is now: its speed, whether all clients share it, and the
// conditions beyond the speed.
struct TLineFigures {
    std::int32_t BytesPerSecond = 0; // the download's rate, and the whole line's without an upload rate
    bool SingleLine = false;
    TLineConditions Conditions;
    bool operator==(const TLineFigures&) const = default;
};

// The figures as one look saw them, with the bell that rings at the next change.
struct TLineLook {
    TLineFigures Figures;
    std::uint64_t Version = 0;
    std::shared_ptr<const TChangeBell> Bell;
};

// The figures every relayed connection follows, changeable while they run:
// each connection looks at Version() between its pieces and reads the new
// figures only when it moved. A connection that waits (on its sockets, or
// offline) also waits on the bell of the figures it follows, so that a
// change reaches it at once rather than at its next piece.
class TLiveLine {
public:
    void Set(const TLineFigures& figures) EXCLUDES(Lock_)
    {
        platform::TLock guard(Lock_);
        SetLocked(figures);
    }
    // Changes some of the figures in one step with the rest as they are then,
    // so that two writers of different fields (the window's Offline, a
    // script's rate) never undo each other. When change throws, nothing changes.
    // change runs without the lock (a leaf, where no caller's code may run),
    // and again on the newer figures when another writer came in between:
    // it must only change the figures it is given.
    template <class Change>
    TLineFigures Update(Change&& change) EXCLUDES(Lock_)
    {
        for (;;) {
            TLineFigures figures;
            std::uint64_t seen = 0;
            {
                platform::TLock guard(Lock_);
                figures = Figures_;
                seen = Version_.load(std::memory_order_relaxed);
            }
            change(figures);
            platform::TLock guard(Lock_);
            if (Version_.load(std::memory_order_relaxed) == seen) {
                SetLocked(figures);
                return figures;
            }
        }
    }
    TLineFigures Figures() const EXCLUDES(Lock_)
    {
        platform::TLock guard(Lock_);
        return Figures_;
    }
    TLineLook Look() const EXCLUDES(Lock_)
    {
        platform::TLock guard(Lock_);
        return {Figures_, Version_.load(std::memory_order_relaxed), Bell_};
    }
    std::uint64_t Version() const { return Version_.load(std::memory_order_acquire); }
    // The number of a new connection over the line (the first is 0), from
    // which its random choices follow when the line has a seed.
    std::uint64_t CountConnection() { return Connections_.fetch_add(1, std::memory_order_relaxed); }
    // The names looked up over the line lately (its connections' resolver cache).
    TLookupCache& Lookups() { return Lookups_; }

private:
    void SetLocked(const TLineFigures& figures) REQUIRES(Lock_)
    {
        if (figures == Figures_)
            return;
        Figures_ = figures;
        Version_.fetch_add(1, std::memory_order_release);
        Bell_->Ring();
        Bell_ = std::make_shared<TChangeBell>();
    }

    // A leaf, held for a moment.
    mutable platform::TMutex Lock_;
    TLineFigures Figures_ GUARDED_BY(Lock_);
    // Moves under Lock_ with every change of the figures; read without it.
    std::atomic<std::uint64_t> Version_{0};
    std::atomic<std::uint64_t> Connections_{0};
    TLookupCache Lookups_;
    std::shared_ptr<TChangeBell> Bell_ GUARDED_BY(Lock_) = std::make_shared<TChangeBell>();
};

} // namespace engine
