#pragma once

#include "platform/Mutex.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace engine {

// A list guarded by its own lock. Everything goes through Lock(), whose result
// holds the lock for as long as it lives, so no access can forget it.
//
// The analysis follows a lock within one function only and cannot see the
// returned object hold Mutex_, so that object reaches the items past it
// (NO_THREAD_SAFETY_ANALYSIS); what its holders may take under it, and what
// the registry's lock guards beyond the list (a worker's StatsRow, the ended
// connections' totals), stays in prose (src/engine/relay/PortMapping.h).
template <typename T>
class TThreadList {
public:
    class TLocked {
    public:
        explicit TLocked(TThreadList& list) NO_THREAD_SAFETY_ANALYSIS : Guard_(list.Mutex_.Native()),
                                                                        Items_(list.Items_)
        {}
        std::vector<T>& Items() { return Items_; }
        void Add(const T& item) { Items_.push_back(item); }
        bool Remove(const T& item)
        {
            const auto it = std::find(Items_.begin(), Items_.end(), item);
            if (it == Items_.end())
                return false;
            Items_.erase(it);
            return true;
        }

    private:
        std::unique_lock<std::mutex> Guard_;
        std::vector<T>& Items_;
    };

    TLocked Lock() { return TLocked(*this); }
    void Add(const T& item) { Lock().Add(item); }
    bool Remove(const T& item) { return Lock().Remove(item); }

private:
    platform::TMutex Mutex_;
    std::vector<T> Items_ GUARDED_BY(Mutex_);
};

} // namespace engine
