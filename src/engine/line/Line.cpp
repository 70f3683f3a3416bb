/*
 * Passes a re-entrant lock from thread to thread in order of arrival. Acquire queues a record on
 * its own stack and sleeps on it; Release grants the front record and sets holder and depth on
 * that thread's behalf. Each successful Acquire or TryAcquire needs its own Release.
 */
#include "engine/line/Line.h"

namespace engine {

bool TLine::Acquire(const std::atomic<bool>& abandon)
{
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock lock(Mutex_);
    if (Depth_ == 0 || Holder_ == me) {
        Holder_ = me;
        ++Depth_;
        return true;
    }
    TWaiter waiter;
    waiter.Thread = me;
    Waiting_.push_back(&waiter);
    waiter.Turn.wait(lock, [&] { return waiter.Granted || abandon.load(); });
    // A grant wins over abandon: Release has already unlinked the record and set Depth_ to 1, so
    // returning false here would leave the line held.
    if (waiter.Granted)
        return true; // Release made this thread the holder
    // The list points into this stack frame, so the record must leave it before the return.
    Waiting_.remove(&waiter);
    return false;
}

bool TLine::TryAcquire()
{
    const std::thread::id me = std::this_thread::get_id();
    std::lock_guard lock(Mutex_);
    if (Depth_ != 0 && Holder_ != me)
        return false;
    Holder_ = me;
    ++Depth_;
    return true;
}

void TLine::Release()
{
    std::lock_guard lock(Mutex_);
    if (--Depth_ > 0)
        return;
    if (Waiting_.empty()) {
        Holder_ = {};
        return;
    }
    // Straight to the longest waiting thread: nobody can take it in between.
    TWaiter* next = Waiting_.front();
    Waiting_.pop_front();
    next->Granted = true;
    Holder_ = next->Thread;
    Depth_ = 1;
    next->Turn.notify_one();
}

// The abandon flag must be set before this call; a waiter that wakes and finds it still false goes
// back to sleep.
void TLine::Wake()
{
    std::lock_guard lock(Mutex_);
    for (TWaiter* waiter : Waiting_)
        waiter->Turn.notify_one();
}

} // namespace engine
