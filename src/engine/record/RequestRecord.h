#pragma once

#include "engine/record/RequestEntry.h"
#include "platform/Mutex.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace engine {

// The last entries of every connection, bounded: once it holds Capacity
// entries the oldest goes for each new one, and is counted as dropped. An
// entry is stored when it begins and replaced as it changes, each time with
// the next revision, so that a reader polls for what changed since its last
// look. Any thread; its lock is a leaf, held for a copy.
class TRequestRecord {
public:
    static constexpr std::size_t DefaultCapacity = 10000;

    // capacity 0: nothing is recorded.
    explicit TRequestRecord(std::size_t capacity = 0) : Capacity_(capacity) {}

    // Read by each connection as it starts: whether it is traced at all.
    bool On() const { return Capacity_.load(std::memory_order_relaxed) > 0; }
    std::size_t Capacity() const { return Capacity_.load(std::memory_order_relaxed); }
    // A smaller ring drops its oldest entries at once.
    void SetCapacity(std::size_t capacity) EXCLUDES(Lock_);

    // Stores a new entry; its Id and Revision are set.
    void Open(TRequestEntry& entry) EXCLUDES(Lock_);
    // Replaces the stored entry of that Id; one that was dropped or cleared stays away.
    void Put(TRequestEntry& entry) EXCLUDES(Lock_);

    struct TChanges {
        std::vector<TRequestEntry> Entries; // changed after the revision asked for, in the order they began
        std::uint64_t Revision = 0;         // the latest: the next look asks for what came after it
        std::uint64_t Dropped = 0;          // entries the ring let go since the last clear
        // Whether a clear came after the revision asked for: the reader's older entries are gone.
        bool Cleared = false;
    };
    TChanges Since(std::uint64_t revision) const EXCLUDES(Lock_);
    void Clear() EXCLUDES(Lock_);

private:
    TRequestEntry* Find(std::uint64_t id) REQUIRES(Lock_);
    void Trim() REQUIRES(Lock_);

    std::atomic<std::size_t> Capacity_;
    mutable platform::TMutex Lock_;
    std::deque<TRequestEntry> Entries_ GUARDED_BY(Lock_); // in the order of their ids
    std::uint64_t NextId_ GUARDED_BY(Lock_) = 1;
    std::uint64_t Revision_ GUARDED_BY(Lock_) = 0;
    std::uint64_t Dropped_ GUARDED_BY(Lock_) = 0;
    std::uint64_t ClearedAt_ GUARDED_BY(Lock_) = 0; // the revision of the last clear
};

} // namespace engine
