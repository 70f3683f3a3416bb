/*
 * Keeps the latest connection failure under a lock for polling and hands each one to a listener; a
 * success empties what is kept, and FailureLine puts a failure into words.
 */
#include "engine/relay/ConnectFailures.h"

namespace engine {

void TConnectFailures::SetListener(TListener listener)
{
    platform::TLock guard(Lock_);
    Listener_ = std::move(listener);
}

void TConnectFailures::Failed(const TConnectFailure& failure)
{
    TListener listener;
    {
        platform::TLock guard(Lock_);
        Last_ = failure;
        // The copy outlives the lock, so the listener can itself call Last or SetListener.
        listener = Listener_;
    }
    if (listener)
        listener(failure);
}

void TConnectFailures::Succeeded()
{
    platform::TLock guard(Lock_);
    Last_.reset();
}

std::optional<TConnectFailure> TConnectFailures::Last() const
{
    platform::TLock guard(Lock_);
    return Last_;
}

std::string FailureLine(const TConnectFailure& failure, int count)
{
    std::string line =
        "cannot connect to " + failure.Host + " port " + std::to_string(failure.Port) + ": " + failure.Reason;
    if (count > 1)
        line += " (" + std::to_string(count) + " times)";
    return line;
}

} // namespace engine
