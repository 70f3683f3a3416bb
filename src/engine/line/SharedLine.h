#pragma once

#include "engine/line/LineBudget.h"
#include "platform/Mutex.h"

#include <atomic>
#include <condition_variable>
#include <list>
#include <thread>

namespace engine {

// The one simulated line that all connections share when "Simulate single
// line" is on: a lock that one thread holds for a whole transfer, throttle
// sleep included (re-entrant for that thread), and the clock of the line.
// Unlike a plain mutex, a thread waiting for it can be called off, so that
// stopping the relay never waits for other connections' line time; and it
// goes to the waiting threads in turn, so that a connection that asks again
// right after its transfer cannot keep the others off the line.
class TSharedLine {
public:
    TSharedLine() = default;
    TSharedLine(const TSharedLine&) = delete;
    TSharedLine& operator=(const TSharedLine&) = delete;

    // Takes the line, waiting while another thread holds it. Returns false
    // without it once abandon is set; Wake() makes waiting threads look.
    bool Acquire(const std::atomic<bool>& abandon) EXCLUDES(Mutex_);
    bool TryAcquire() EXCLUDES(Mutex_);
    void Release() EXCLUDES(Mutex_);
    // Wakes every waiting thread to look at its abandon flag.
    void Wake() EXCLUDES(Mutex_);

    // The line's clock. Connections paced piece by piece book on it without
    // holding the line, so that all of them share one line whatever their
    // pacing.
    TLineBudget& Budget() { return Budget_; }

private:
    // Granted is guarded by the line's Mutex_ too, which the analysis cannot
    // name from here: only Acquire and Release touch it, both under the lock.
    struct TWaiter {
        std::thread::id Thread;
        std::condition_variable Turn;
        bool Granted = false;
    };

    // Held only for a moment by Acquire, Release and Wake, never across a
    // transfer; nothing else is locked while it is held.
    platform::TMutex Mutex_;
    std::thread::id Holder_ GUARDED_BY(Mutex_);
    int Depth_ GUARDED_BY(Mutex_) = 0;
    // Oldest first; each lives on its waiting thread's stack.
    std::list<TWaiter*> Waiting_ GUARDED_BY(Mutex_);
    TLineBudget Budget_;
};

} // namespace engine
