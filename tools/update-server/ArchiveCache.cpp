/*
 * Serves archives by key, building a missing one outside the lock. The first caller leaves a
 * shared future in the map and later callers wait on it; once built, the entry joins the order
 * list, from whose end Shrink removes.
 */
#include "ArchiveCache.h"

#include <exception>

namespace updateserver {

TArchiveCache::TArchive TArchiveCache::Get(const std::string& key, const std::function<std::string()>& build)
{
    std::promise<TArchive> promise;
    std::unique_lock<std::mutex> lock(Lock_);
    if (const auto found = Entries_.find(key); found != Entries_.end()) {
        TEntry& entry = found->second;
        if (entry.Kept)
            Order_.splice(Order_.begin(), Order_, entry.Place);
        // Copied, because the entry may be erased once the lock is released.
        const std::shared_future<TArchive> archive = entry.Archive;
        lock.unlock();
        return archive.get();
    }
    Entries_[key].Archive = promise.get_future().share();
    ++Builds_;
    lock.unlock();
    TArchive archive;
    try {
        archive = std::make_shared<const std::string>(build());
    } catch (...) {
        // Erased before the waiters wake, so that a retry starts a new build.
        lock.lock();
        Entries_.erase(key);
        lock.unlock();
        promise.set_exception(std::current_exception());
        throw;
    }
    promise.set_value(archive);
    lock.lock();
    if (archive->size() > Capacity_) {
        Entries_.erase(key);
        return archive;
    }
    // Still the entry made above: Shrink takes entries from Order_, which this one has yet to
    // join.
    TEntry& entry = Entries_[key];
    entry.Size = archive->size();
    entry.Kept = true;
    Order_.push_front(key);
    entry.Place = Order_.begin();
    Bytes_ += entry.Size;
    Shrink();
    return archive;
}

void TArchiveCache::Shrink()
{
    while (Bytes_ > Capacity_ && !Order_.empty()) {
        const auto oldest = Entries_.find(Order_.back());
        Bytes_ -= oldest->second.Size;
        Entries_.erase(oldest);
        Order_.pop_back();
    }
}

std::size_t TArchiveCache::Builds() const
{
    std::lock_guard<std::mutex> guard(Lock_);
    return Builds_;
}

std::size_t TArchiveCache::Bytes() const
{
    std::lock_guard<std::mutex> guard(Lock_);
    return Bytes_;
}

} // namespace updateserver
