#pragma once

#include "platform/Mutex.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace engine {

// One outbound connection that could not be made.
struct TConnectFailure {
    std::string Host;
    int Port = 0;
    std::string Reason; // the system's wording, for example "Connection refused"

    bool operator==(const TConnectFailure&) const = default;
};

// Why the target could not be reached lately, for the front ends: the
// workers write it, a window polls it and a console listens to it. Without
// it a client just sees its connection closed and nobody learns why.
class TConnectFailures {
public:
    using TListener = std::function<void(const TConnectFailure&)>;

    // Called in the failing worker's thread; set it while the relay is inactive.
    void SetListener(TListener listener) EXCLUDES(Lock_);

    // Calls the listener without the lock.
    void Failed(const TConnectFailure& failure) EXCLUDES(Lock_);
    // A connection to the target was made: the last failure is history.
    void Succeeded() EXCLUDES(Lock_);

    std::optional<TConnectFailure> Last() const EXCLUDES(Lock_);

private:
    // A leaf, held for a moment.
    mutable platform::TMutex Lock_;
    std::optional<TConnectFailure> Last_ GUARDED_BY(Lock_);
    TListener Listener_ GUARDED_BY(Lock_);
};

// "cannot connect to HOST port PORT: REASON", with " (N times)" for count
// failures alike.
std::string FailureLine(const TConnectFailure& failure, int count = 1);

} // namespace engine
