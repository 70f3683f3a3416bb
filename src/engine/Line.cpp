/*
 * A lock its holder can take again, freed when Depth_ is back at 0; a blocked Acquire() can be
 * called off.
 */
#include "engine/Line.h"

namespace engine {

bool TLine::Acquire(const std::atomic<bool>& abandon)
{
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock lock(Mutex_);
    Freed_.wait(lock, [&] { return FreeFor(me) || abandon.load(); });
    // A free line is taken even when abandon is set.
    if (!FreeFor(me))
        return false;
    Holder_ = me;
    ++Depth_;
    return true;
}

bool TLine::TryAcquire()
{
    const std::thread::id me = std::this_thread::get_id();
    std::lock_guard lock(Mutex_);
    if (!FreeFor(me))
        return false;
    Holder_ = me;
    ++Depth_;
    return true;
}

void TLine::Release()
{
    {
        std::lock_guard lock(Mutex_);
        if (--Depth_ > 0)
            return;
        Holder_ = {};
    }
    Freed_.notify_one();
}

void TLine::Wake()
{
    // Set the flag before calling this. The mutex keeps a waiter from missing the signal between
    // its test and its sleep.
    std::lock_guard lock(Mutex_);
    Freed_.notify_all();
}

} // namespace engine
