/*
 * Implements the system clock on std::chrono::steady_clock, with zero or negative sleeps returning
 * at once.
 */
#include "platform/Clock.h"

#include <chrono>
#include <thread>

namespace platform {
namespace {

class TSteadyClock final : public TClock {
public:
    std::int64_t NowMicroseconds() override
    {
        using namespace std::chrono;
        return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
    }
    void SleepMicroseconds(std::int64_t us) override
    {
        if (us > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(us));
    }
};

} // namespace

TClock& SystemClock()
{
    // Built on the first call; the language makes that initialisation happen once even when
    // several threads arrive together.
    static TSteadyClock clock;
    return clock;
}

} // namespace platform
