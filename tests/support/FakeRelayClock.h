#pragma once
// Time for the relay's loops that moves only when the test says so, while
// the loops wait on their real sockets: a test on real sockets can then
// assert the line's exact times, whatever the machine's load.

#include "engine/net/RelayClock.h"
#include "support/LineTime.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>

namespace testsupport {

class TFakeRelayClock final : public engine::TRelayClock {
public:
    static constexpr std::int64_t Start = 1'000'000'000;

    std::int64_t NowMicroseconds() override;
    int Poll(pollfd* fds, int count, std::int64_t wakeAt) override;

    // Where the relay's loops are counted (its live workers): each wait for
    // rest then waits for all of them, not only for the loops it names.
    void CountLoops(std::function<int()> count);
    // Has every waiting loop look at its sockets again, then waits until
    // loops loops (or all that CountLoops counts, if more) wait with nothing
    // ready; the earliest time that one of them waits for (Never: none).
    // Throws after 30 s of real time.
    std::int64_t WaitIdle(int loops = 1);
    // Moves the time to at (never backwards) and wakes every waiting loop.
    void AdvanceTo(std::int64_t at);
    // Moves from one loop's wake-up to the next until done() holds, looked
    // at whenever the loops wait; the time then. The peers of the test answer
    // in real time; time moves only while nothing is under way: while every
    // loop waits and, where one loop waits for a peer while another's line
    // is due, while settled() says that no peer is at work, nor has been
    // since it was last asked (it is asked before the loops' look and after).
    std::int64_t RunUntil(const std::function<bool()>& done, int loops = 1,
                          const std::function<bool()>& settled = nullptr);

private:
    struct TWaiter {
        std::int64_t WakeAt;
        int Bell;
        std::uint64_t Since; // the look at the sockets it entered its wait with
    };
    void RingAll();

    std::function<int()> Count_; // set before the loops run
    std::mutex Lock_;
    std::condition_variable Changed_;
    std::int64_t Now_ = Start;
    std::uint64_t Looks_ = 0;
    std::list<TWaiter*> Waiting_;
};

// The time at which a clock of the test's own starts.
inline constexpr std::int64_t T0 = TFakeRelayClock::Start;

// Whether at least n bytes wait to be read on socket.
bool Readable(int fd, std::size_t n);

} // namespace testsupport
