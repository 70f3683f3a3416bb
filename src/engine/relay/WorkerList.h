#pragma once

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
class TWorkerList {
public:
    class TLocked {
    public:
        explicit TLocked(TWorkerList& list) : Guard_(list.Mutex_), List_(list) {}
        const std::vector<std::unique_ptr<TIdMappedPortThread>>& Items() const { return List_.Live_; }

    private:
        std::unique_lock<std::mutex> Guard_;
        TWorkerList& List_;
    };

    TWorkerList();
    ~TWorkerList();
    TWorkerList(const TWorkerList&) = delete;
    TWorkerList& operator=(const TWorkerList&) = delete;

    TLocked Lock() { return TLocked(*this); }

    TIdMappedPortThread& Add(std::unique_ptr<TIdMappedPortThread> worker);
    // Called by the worker itself as its last step.
    void Finish(TIdMappedPortThread& worker);
    // Waits until no worker is live; false when the time ran out first.
    bool WaitEmpty(std::chrono::milliseconds timeout);
    // Joins and frees every finished worker.
    void Reap();
    std::size_t Count();

private:
    std::mutex Mutex_;
    std::condition_variable Emptied_;
    std::vector<std::unique_ptr<TIdMappedPortThread>> Live_;
    std::vector<std::unique_ptr<TIdMappedPortThread>> Finished_;
};

} // namespace engine
