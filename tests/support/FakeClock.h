#pragma once

#include "platform/Clock.h"
#include "support/LineTime.h"

#include <cstdint>
#include <numeric>
#include <vector>

// Time that moves only when the code under test sleeps.
class TFakeClock final : public platform::TClock {
public:
    std::int64_t NowMicroseconds() override { return Now; }
    void SleepMicroseconds(std::int64_t us) override
    {
        Sleeps.push_back(us);
        Now += us;
    }
    void SleepUnlessWoken(std::int64_t us, std::condition_variable& /*woke*/, platform::TUniqueLock& /*lock*/,
                          const std::function<bool()>& /*woken*/) override
    {
        SleepMicroseconds(us);
    }
    std::int64_t Slept() const { return std::accumulate(Sleeps.begin(), Sleeps.end(), std::int64_t{0}); }

    std::int64_t Now = 5'000'000'000;
    std::vector<std::int64_t> Sleeps;
};
