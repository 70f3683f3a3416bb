#pragma once

#include "platform/Mutex.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>

namespace platform {

// Monotonic time and sleeping behind one interface, so that code whose
// behaviour depends on elapsed time can be driven by a fake clock in tests.
class TClock {
public:
    virtual ~TClock() = default;
    // Microseconds since an arbitrary fixed point; never goes backwards.
    virtual std::int64_t NowMicroseconds() = 0;
    virtual void SleepMicroseconds(std::int64_t us) = 0;
    // Sleeps us microseconds, or less once woken() holds, which is looked at
    // whenever woke is notified; the caller holds lock, woke's mutex. A clock
    // of the tests' own moves instead, as for any sleep.
    virtual void SleepUnlessWoken(std::int64_t us, std::condition_variable& woke, TUniqueLock& lock,
                                  const std::function<bool()>& woken)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
        while (!woken() && lock.WaitUntil(woke, deadline)) {}
    }

    // Whole milliseconds, rounded to the nearest one.
    std::int64_t NowMilliseconds() { return (NowMicroseconds() + 500) / 1000; }
};

// The machine's steady clock; one shared instance, safe to use from any thread.
TClock& SystemClock();

} // namespace platform
