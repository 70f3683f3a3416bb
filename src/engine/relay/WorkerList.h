#pragma once

#include "platform/Mutex.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace engine {

class TIdMappedPortThread;

// The relay's live workers. The list owns them; a worker that has ended moves
// itself to the finished pile, whose threads are joined and freed by Reap()
// on a thread other than their own.
//
// Lock() hands out the lock in an object that holds it for as long as it
// lives. The analysis follows a lock within one function only, so it cannot
// see that object hold Mutex_: its accessor is left out of the check, and the
// lock order of its holders stays in prose (src/engine/relay/PortMapping.h).
// Everything else here is checked.
class TWorkerList {
public:
    class TLocked {
    public:
        explicit TLocked(TWorkerList& list) : Guard_(list.Mutex_.Native()), List_(list) {}
        const std::vector<std::unique_ptr<TIdMappedPortThread>>& Items() const NO_THREAD_SAFETY_ANALYSIS
        {
            return List_.Live_;
        }

    private:
        std::unique_lock<std::mutex> Guard_;
        TWorkerList& List_;
    };

    TWorkerList();
    ~TWorkerList();
    TWorkerList(const TWorkerList&) = delete;
    TWorkerList& operator=(const TWorkerList&) = delete;

    TLocked Lock() { return TLocked(*this); }

    TIdMappedPortThread& Add(std::unique_ptr<TIdMappedPortThread> worker) EXCLUDES(Mutex_);
    // Called by the worker itself as its last step.
    void Finish(TIdMappedPortThread& worker) EXCLUDES(Mutex_);
    // Waits until no worker is live; false when the time ran out first.
    bool WaitEmpty(std::chrono::milliseconds timeout) EXCLUDES(Mutex_);
    // Joins and frees every finished worker, without the lock.
    void Reap() EXCLUDES(Mutex_);
    std::size_t Count() EXCLUDES(Mutex_);

private:
    platform::TMutex Mutex_;
    std::condition_variable Emptied_;
    std::vector<std::unique_ptr<TIdMappedPortThread>> Live_ GUARDED_BY(Mutex_);
    std::vector<std::unique_ptr<TIdMappedPortThread>> Finished_ GUARDED_BY(Mutex_);
};

} // namespace engine
