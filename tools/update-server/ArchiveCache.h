#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace updateserver {

// Update archives by what they hold, so that a release is packed once and not
// once per download: many clients fetching the same release at the same time
// share one build and one copy in memory. Holds at most `capacity` bytes of
// archives, giving up the least recently served first; an archive larger than
// that is handed out but not kept.
class TArchiveCache {
public:
    using TArchive = std::shared_ptr<const std::string>;

    explicit TArchiveCache(std::size_t capacity) : Capacity_(capacity) {}

    // The archive kept under `key`, built by `build` when there is none. A
    // request for a key being built waits for that build; a failed build
    // raises its error to every waiter and keeps nothing.
    TArchive Get(const std::string& key, const std::function<std::string()>& build);

    std::size_t Builds() const;
    std::size_t Bytes() const;

private:
    struct TEntry {
        std::shared_future<TArchive> Archive;
        std::size_t Size = 0;
        bool Kept = false; // built and in Order_
        std::list<std::string>::iterator Place;
    };

    void Shrink(); // call with Lock_ held

    const std::size_t Capacity_;
    mutable std::mutex Lock_;
    std::map<std::string, TEntry> Entries_;
    std::list<std::string> Order_; // most recently served first
    std::size_t Bytes_ = 0;
    std::size_t Builds_ = 0;
};

} // namespace updateserver
