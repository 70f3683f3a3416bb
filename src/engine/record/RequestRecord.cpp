/*
 * Keeps a bounded queue of entries under one lock, with a single counter that numbers each store,
 * replacement and clear. Open hands out the id by which Put later finds the entry, and Since
 * compares revisions to pick what a reader has not seen.
 */
#include "engine/record/RequestRecord.h"

namespace engine {

void TRequestRecord::SetCapacity(std::size_t capacity)
{
    platform::TLock guard(Lock_);
    Capacity_.store(capacity, std::memory_order_relaxed);
    Trim();
}

void TRequestRecord::Open(TRequestEntry& entry)
{
    platform::TLock guard(Lock_);
    entry.Id = NextId_++;
    entry.Revision = ++Revision_;
    Entries_.push_back(entry);
    Trim();
}

void TRequestRecord::Put(TRequestEntry& entry)
{
    platform::TLock guard(Lock_);
    TRequestEntry* stored = Find(entry.Id);
    if (stored == nullptr)
        return;
    entry.Revision = ++Revision_;
    *stored = entry;
}

TRequestRecord::TChanges TRequestRecord::Since(std::uint64_t revision) const
{
    platform::TLock guard(Lock_);
    TChanges changes;
    changes.Revision = Revision_;
    changes.Dropped = Dropped_;
    changes.Cleared = ClearedAt_ > revision;
    for (const TRequestEntry& entry : Entries_) {
        if (entry.Revision > revision)
            changes.Entries.push_back(entry);
    }
    return changes;
}

void TRequestRecord::Clear()
{
    platform::TLock guard(Lock_);
    // NextId_ runs on, so a late Put for a cleared entry finds nothing instead of overwriting a
    // newer one.
    Entries_.clear();
    Dropped_ = 0;
    // The clear takes a revision of its own: a reader at 7 sees ClearedAt_ 8, then asks from 8 and
    // is not told again.
    ClearedAt_ = ++Revision_;
}

TRequestEntry* TRequestRecord::Find(std::uint64_t id)
{
    // The ids are dense in the ring, apart from the gaps a clear leaves before it.
    if (Entries_.empty() || id < Entries_.front().Id || id > Entries_.back().Id)
        return nullptr;
    const std::uint64_t at = id - Entries_.front().Id;
    if (at < Entries_.size() && Entries_[at].Id == id)
        return &Entries_[at];
    return nullptr;
}

void TRequestRecord::Trim()
{
    const std::size_t capacity = Capacity_.load(std::memory_order_relaxed);
    while (Entries_.size() > capacity) {
        Entries_.pop_front();
        ++Dropped_;
    }
}

} // namespace engine
