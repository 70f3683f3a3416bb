#pragma once

#include "engine/relay/ConnectFailures.h"
#include "platform/Clock.h"
#include "platform/Mutex.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>

namespace engine {

// One line per failed outbound connection, "cannot connect to HOST port
// PORT: REASON", but the same failure at most once a second: repeats within
// that second are counted and written with the next line for it, or by
// Flush once the second is over, as "... (N times)". A client retrying
// against a target that is down would otherwise flood the output.
class TFailureLog {
public:
    using TWriter = std::function<void(const std::string& line)>;

    explicit TFailureLog(TWriter writer, platform::TClock& clock = platform::SystemClock());

    // From any thread.
    void Add(const TConnectFailure& failure) EXCLUDES(Lock_);
    // Writes the repeats held back for a second or more; with all, every
    // repeat held back (at the end).
    void Flush(bool all = false) EXCLUDES(Lock_);

    static constexpr std::int64_t IntervalMs = 1000;

private:
    struct TEntry {
        std::int64_t LastLineAt = 0;
        int HeldBack = 0;
    };
    using TKey = std::tuple<std::string, int, std::string>;
    // Under the lock, so that the lines come out whole and in their order:
    // the writer must take no lock of the relay.
    void Write(const TKey& key, int count) REQUIRES(Lock_);

    TWriter Writer_;
    platform::TClock& Clock_;
    platform::TMutex Lock_;
    std::map<TKey, TEntry> Entries_ GUARDED_BY(Lock_);
};

} // namespace engine
