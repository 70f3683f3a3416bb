/*
 * Hands workers from the live pile to the finished one and from there to their join, with both
 * piles changed under one mutex and the joins made outside it.
 */
#include "engine/relay/WorkerList.h"

#include "engine/relay/IdMappedPortThread.h"

#include <algorithm>

namespace engine {

TWorkerList::TWorkerList() = default;

TWorkerList::~TWorkerList()
{
    Reap();
}

TIdMappedPortThread& TWorkerList::Add(std::unique_ptr<TIdMappedPortThread> worker)
{
    platform::TLock guard(Mutex_);
    Live_.push_back(std::move(worker));
    return *Live_.back();
}

void TWorkerList::Finish(TIdMappedPortThread& worker)
{
    platform::TLock guard(Mutex_);
    const auto it = std::find_if(Live_.begin(), Live_.end(), [&](const auto& w) { return w.get() == &worker; });
    if (it == Live_.end())
        return;
    Finished_.push_back(std::move(*it));
    Live_.erase(it);
    if (Live_.empty())
        Emptied_.notify_all();
}

bool TWorkerList::WaitEmpty(std::chrono::milliseconds timeout)
{
    // The deadline is fixed once, so wake-ups that find a worker still live do not lengthen the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    platform::TUniqueLock guard(Mutex_);
    while (!Live_.empty()) {
        if (!guard.WaitUntil(Emptied_, deadline))
            return Live_.empty();
    }
    return true;
}

void TWorkerList::Reap()
{
    // Joining can block, so the pile is swapped out first: Add and another worker's Finish can go
    // on meanwhile.
    std::vector<std::unique_ptr<TIdMappedPortThread>> finished;
    {
        platform::TLock guard(Mutex_);
        finished.swap(Finished_);
    }
    for (auto& worker : finished)
        worker->Join();
}

std::size_t TWorkerList::Count()
{
    platform::TLock guard(Mutex_);
    return Live_.size();
}

} // namespace engine
