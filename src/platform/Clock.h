#pragma once

#include <cstdint>

namespace platform {

// Monotonic time and sleeping behind one interface, so that code whose
// behaviour depends on elapsed time can be driven by a fake clock in tests.
class TClock {
public:
    virtual ~TClock() = default;
    // Microseconds since an arbitrary fixed point; never goes backwards.
    virtual std::int64_t NowMicroseconds() = 0;
    virtual void SleepMicroseconds(std::int64_t us) = 0;

    // Whole milliseconds, rounded to the nearest one.
    std::int64_t NowMilliseconds() { return (NowMicroseconds() + 500) / 1000; }
};

// The machine's steady clock; one shared instance, safe to use from any thread.
TClock& SystemClock();

} // namespace platform
