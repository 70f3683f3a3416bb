#include "support/FakeRelayClock.h"

#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace testsupport {

std::int64_t TFakeRelayClock::NowMicroseconds()
{
    std::lock_guard guard(Lock_);
    return Now_;
}

int TFakeRelayClock::Poll(pollfd* fds, int count, std::int64_t wakeAt)
{
    for (;;) {
        {
            std::lock_guard guard(Lock_);
            if (wakeAt != Never && Now_ >= wakeAt)
                return 0;
        }
        const int ready = ::poll(fds, static_cast<nfds_t>(count), 0);
        if (ready != 0)
            return std::max(ready, 0);
        // Nothing to do until a socket moves or the test moves the time.
        TWaiter me{wakeAt, ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), 0};
        {
            std::lock_guard guard(Lock_);
            me.Since = ++Looks_;
            Waiting_.push_back(&me);
        }
        Changed_.notify_all();
        std::vector<pollfd> all(fds, fds + count);
        all.push_back({me.Bell, POLLIN, 0});
        ::poll(all.data(), all.size(), -1);
        {
            std::lock_guard guard(Lock_);
            Waiting_.remove(&me);
        }
        ::close(me.Bell);
        int mine = 0;
        for (int i = 0; i < count; ++i) {
            fds[i].revents = all[static_cast<std::size_t>(i)].revents;
            mine += fds[i].revents != 0 ? 1 : 0;
        }
        if (mine > 0)
            return mine;
    }
}

void TFakeRelayClock::RingAll()
{
    const std::uint64_t one = 1;
    for (TWaiter* w : Waiting_)
        [[maybe_unused]] const auto ignored = ::write(w->Bell, &one, sizeof one);
}

void TFakeRelayClock::CountLoops(std::function<int()> count)
{
    Count_ = std::move(count);
}

std::int64_t TFakeRelayClock::WaitIdle(int loops)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::unique_lock lock(Lock_);
    const std::uint64_t since = Looks_;
    RingAll();
    for (;;) {
        // Counted without the clock's lock: the count takes the relay's locks,
        // under which a loop may ask the clock for the time.
        lock.unlock();
        const int wanted = Count_ ? std::max(loops, Count_()) : loops;
        lock.lock();
        const auto fresh =
            std::count_if(Waiting_.begin(), Waiting_.end(), [&](const TWaiter* w) { return w->Since > since; });
        if (fresh >= wanted)
            break;
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the relay's loops never came to rest");
        // A loop's wait notifies; a loop that ends does not, so the count is looked at again now and then.
        Changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
    std::int64_t next = Never;
    for (const TWaiter* w : Waiting_)
        next = std::min(next, w->WakeAt);
    return next;
}

void TFakeRelayClock::AdvanceTo(std::int64_t at)
{
    std::lock_guard guard(Lock_);
    Now_ = std::max(Now_, at);
    RingAll();
}

std::int64_t TFakeRelayClock::RunUntil(const std::function<bool()>& done, int loops,
                                       const std::function<bool()>& settled)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto calm = [&] { return !settled || settled(); };
    for (;;) {
        // A peer at rest before the loops' fresh look has left its bytes
        // where that look sees them; one still at rest after it was handed
        // nothing new by the look.
        const bool calmBefore = calm();
        const std::int64_t next = WaitIdle(loops);
        if (done())
            return NowMicroseconds();
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("not done after 30 s of real time");
        if (next == Never || !calmBefore || !calm())
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // a peer's answer on its way
        else
            AdvanceTo(next);
    }
}

bool Readable(int fd, std::size_t n)
{
    int queued = 0;
    return ::ioctl(fd, FIONREAD, &queued) == 0 && static_cast<std::size_t>(queued) >= n;
}

} // namespace testsupport
