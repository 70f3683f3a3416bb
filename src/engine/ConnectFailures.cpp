/*
 * Remembers the latest connect failure until a success clears it, and passes each failure to one
 * listener.
 */
#include "engine/ConnectFailures.h"

namespace engine {

void TConnectFailures::SetListener(TListener listener)
{
    std::lock_guard guard(Lock_);
    Listener_ = std::move(listener);
}

void TConnectFailures::Failed(const TConnectFailure& failure)
{
    // Called from a copy after the lock is released, so the listener may itself call Last() or
    // SetListener().
    TListener listener;
    {
        std::lock_guard guard(Lock_);
        Last_ = failure;
        listener = Listener_;
    }
    if (listener)
        listener(failure);
}

void TConnectFailures::Succeeded()
{
    std::lock_guard guard(Lock_);
    Last_.reset();
}

std::optional<TConnectFailure> TConnectFailures::Last() const
{
    std::lock_guard guard(Lock_);
    return Last_;
}

} // namespace engine
