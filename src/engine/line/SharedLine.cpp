/*
 * A re-entrant lock handed on in arrival order. Depth_ counts the holder's nested takes, and the
 * Release that ends the last one names the next holder itself, so Depth_ goes to 1 without the
 * line ever looking free.
 */
#include "engine/line/SharedLine.h"

namespace engine {

bool TSharedLine::Acquire(const std::atomic<bool>& abandon)
{
    const std::thread::id me = std::this_thread::get_id();
    platform::TUniqueLock lock(Mutex_);
    if (Depth_ == 0 || Holder_ == me) {
        Holder_ = me;
        ++Depth_;
        return true;
    }
    TWaiter waiter;
    waiter.Thread = me;
    Waiting_.push_back(&waiter);
    while (!waiter.Granted && !abandon.load())
        lock.Wait(waiter.Turn);
    // A grant wins over abandon: the line is already this thread's and must be released.
    if (waiter.Granted)
        return true; // Release made this thread the holder
    Waiting_.remove(&waiter);
    return false;
}

bool TSharedLine::TryAcquire()
{
    const std::thread::id me = std::this_thread::get_id();
    platform::TLock lock(Mutex_);
    if (Depth_ != 0 && Holder_ != me)
        return false;
    Holder_ = me;
    ++Depth_;
    return true;
}

void TSharedLine::Release()
{
    platform::TLock lock(Mutex_);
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

// Set the abandon flag first; a thread woken before that just waits again.
void TSharedLine::Wake()
{
    platform::TLock lock(Mutex_);
    for (TWaiter* waiter : Waiting_)
        waiter->Turn.notify_one();
}

} // namespace engine
