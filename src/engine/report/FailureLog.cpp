/*
 * Keeps one entry per distinct host, port and reason, which Add and Flush share under the lock to
 * decide what is written and what is only counted.
 */
#include "engine/report/FailureLog.h"

namespace engine {

TFailureLog::TFailureLog(TWriter writer, platform::TClock& clock) : Writer_(std::move(writer)), Clock_(clock) {}

void TFailureLog::Add(const TConnectFailure& failure)
{
    platform::TLock guard(Lock_);
    const std::int64_t now = Clock_.NowMilliseconds();
    const TKey key{failure.Host, failure.Port, failure.Reason};
    const auto found = Entries_.find(key);
    if (found == Entries_.end()) {
        Entries_[key].LastLineAt = now;
        Write(key, 1);
        return;
    }
    TEntry& entry = found->second;
    if (now - entry.LastLineAt < IntervalMs) {
        ++entry.HeldBack;
        return;
    }
    // The 1 is the failure at hand: failures at 0, 300, 700 and 1200 ms give a line at 0 and one
    // for 3 at 1200.
    Write(key, entry.HeldBack + 1);
    entry.HeldBack = 0;
    entry.LastLineAt = now;
}

void TFailureLog::Flush(bool all)
{
    platform::TLock guard(Lock_);
    const std::int64_t now = Clock_.NowMilliseconds();
    for (auto& [key, entry] : Entries_) {
        if (entry.HeldBack == 0 || (!all && now - entry.LastLineAt < IntervalMs))
            continue;
        // No 1 is added here, since no new failure came.
        Write(key, entry.HeldBack);
        entry.HeldBack = 0;
        entry.LastLineAt = now;
    }
}

void TFailureLog::Write(const TKey& key, int count)
{
    Writer_(FailureLine({std::get<0>(key), std::get<1>(key), std::get<2>(key)}, count));
}

} // namespace engine
