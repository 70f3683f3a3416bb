#pragma once

#include "engine/line/LineClock.h"
#include "platform/Mutex.h"

#include <cstdint>

namespace engine {

// The clock of one direction of a line, booked by every connection that
// shares it without anyone holding the line while its bytes travel: each
// books its bytes and waits for their time on its own.
class TLineBudget {
public:
    // The time (microseconds) at which these bytes are through the line.
    std::int64_t Book(std::int64_t bytes, std::int32_t bytesPerSecond, std::int64_t callStart, std::int64_t callEnd,
                      std::int64_t credit = TLineClock::MaxIdleCredit) EXCLUDES(Lock_)
    {
        platform::TLock guard(Lock_);
        return Clock_.Book(bytes, bytesPerSecond, callStart, callEnd, credit);
    }

private:
    // A leaf: nothing is taken under it.
    platform::TMutex Lock_;
    TLineClock Clock_ GUARDED_BY(Lock_);
};

} // namespace engine
