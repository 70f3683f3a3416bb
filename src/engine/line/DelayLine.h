#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <random>
#include <string>

namespace engine {

// One direction's data between being read on one side and being written on
// the other: each chunk is due once its bytes are through the line and have
// travelled the one-way delay, varied by the jitter. A chunk is never due
// before the one in front of it, so the stream keeps its order. Times are
// microseconds of any one clock.
class TDelayLine {
public:
    struct TChunk {
        std::string Bytes;
        std::int64_t DueAt = 0;
        bool End = false;   // the sender's end: nothing follows
        bool Reset = false; // that end was a reset, not a close
        bool Own = false;   // said by the line's far end itself, not relayed
    };

    // Holds chunks for oneWayUs, each varied by up to jitterUs / 2 either
    // way but never below nothing; at most capacity bytes at a time.
    TDelayLine(std::int64_t oneWayUs, std::int64_t jitterUs, std::size_t capacity, std::uint32_t seed);
    // New figures for the chunks pushed from now on; those held keep their times.
    void SetShape(std::int64_t oneWayUs, std::int64_t jitterUs, std::size_t capacity);

    // What a line of bytesPerSecond (below 1: unlimited) carries in the
    // one-way delay and half the jitter, plus two chunks: the one whose bytes
    // are still on the line and the one being read. Enough to keep a bulk
    // transfer at the line's full speed, and no more; with one chunk less a
    // delay shorter than a chunk's line time would stall every read.
    static std::size_t CapacityFor(std::int32_t bytesPerSecond, std::int32_t latencyMs, std::int32_t jitterMs,
                                   std::size_t chunk);
    // The bound for a line without a rate, and for any line at all.
    static constexpr std::size_t UnlimitedCapacity = 4 * 1024 * 1024;
    static constexpr std::size_t MaxCapacity = 64 * 1024 * 1024;

    // Room for another chunk of up to this many bytes (an empty line always has it).
    bool HasRoomFor(std::size_t bytes) const { return Held_ == 0 || Held_ + bytes <= Capacity_; }
    // Bytes that are through the line at through; the time they are due.
    std::int64_t Push(std::string bytes, std::int64_t through, bool own = false);
    // The sender's close or reset, which travels like the bytes before it.
    std::int64_t PushEnd(std::int64_t through, bool reset = false);

    bool Empty() const { return Chunks_.empty(); }
    // The first chunk's due time; only when not empty.
    std::int64_t NextDue() const { return Chunks_.front().DueAt; }
    bool HasDue(std::int64_t now) const { return !Chunks_.empty() && Chunks_.front().DueAt <= now; }
    TChunk Pop();
    std::size_t Held() const { return Held_; }
    std::size_t Capacity() const { return Capacity_; }

    // The number the next chunk pushed gets (the first is 0).
    std::uint64_t NextNumber() const { return Popped_ + Chunks_.size(); }
    // A chunk that is held makes its way late (a lost packet sent again), or
    // sooner than that; the chunks behind it wait for it. Nothing for one
    // that has been popped.
    void SetDue(std::uint64_t number, std::int64_t dueAt);

private:
    std::int64_t DueAt(std::int64_t through);

    std::int64_t OneWay_ = 0;
    std::int64_t Jitter_ = 0;
    std::size_t Capacity_ = 0;
    std::minstd_rand Random_;
    std::deque<TChunk> Chunks_;
    std::size_t Held_ = 0;
    std::int64_t LastDue_ = std::numeric_limits<std::int64_t>::min();
    std::uint64_t Popped_ = 0;
};

} // namespace engine
