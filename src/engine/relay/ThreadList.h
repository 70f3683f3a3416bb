#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

namespace engine {

// A list guarded by its own lock. Everything goes through Lock(), whose result
// holds the lock for as long as it lives, so no access can forget it.
template <typename T>
class TThreadList {
public:
    class TLocked {
    public:
        explicit TLocked(TThreadList& list) : Guard_(list.Mutex_), Items_(list.Items_) {}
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
    std::mutex Mutex_;
    std::vector<T> Items_;
};

} // namespace engine
