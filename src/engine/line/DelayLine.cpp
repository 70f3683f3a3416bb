#include "engine/line/DelayLine.h"

#include <algorithm>

namespace engine {

TDelayLine::TDelayLine(std::int64_t oneWayUs, std::int64_t jitterUs, std::size_t capacity, std::uint32_t seed)
    : Random_(seed == 0 ? 1 : seed)
{
    SetShape(oneWayUs, jitterUs, capacity);
}

void TDelayLine::SetShape(std::int64_t oneWayUs, std::int64_t jitterUs, std::size_t capacity)
{
    OneWay_ = std::max<std::int64_t>(oneWayUs, 0);
    Jitter_ = std::max<std::int64_t>(jitterUs, 0);
    Capacity_ = capacity;
}

std::size_t TDelayLine::CapacityFor(std::int32_t bytesPerSecond, std::int32_t latencyMs, std::int32_t jitterMs,
                                    std::size_t chunk)
{
    if (bytesPerSecond < 1)
        return UnlimitedCapacity;
    // Milliseconds of half the round trip and half the jitter, in 64 bits:
    // a fast line with a long delay is far beyond 32 bits of bytes.
    const std::int64_t halfMs = (std::int64_t{std::max(latencyMs, 0)} + std::max(jitterMs, 0) + 1) / 2;
    const std::int64_t inFlight = std::int64_t{bytesPerSecond} * halfMs / 1000;
    return std::min<std::size_t>(static_cast<std::size_t>(inFlight) + 2 * chunk, MaxCapacity);
}

std::int64_t TDelayLine::DueAt(std::int64_t through)
{
    std::int64_t delay = OneWay_;
    if (Jitter_ > 0) {
        std::uniform_int_distribution<std::int64_t> vary(-Jitter_ / 2, Jitter_ / 2);
        delay = std::max<std::int64_t>(delay + vary(Random_), 0);
    }
    // Never before the chunk in front: a line does not reorder its stream.
    const std::int64_t due = std::max(through + delay, LastDue_);
    LastDue_ = due;
    return due;
}

std::int64_t TDelayLine::Push(std::string bytes, std::int64_t through, bool own)
{
    const std::int64_t due = DueAt(through);
    Held_ += bytes.size();
    Chunks_.push_back({std::move(bytes), due, false, false, own});
    return due;
}

std::int64_t TDelayLine::PushEnd(std::int64_t through, bool reset)
{
    const std::int64_t due = DueAt(through);
    Chunks_.push_back({{}, due, true, reset, false});
    return due;
}

TDelayLine::TChunk TDelayLine::Pop()
{
    TChunk chunk = std::move(Chunks_.front());
    Chunks_.pop_front();
    ++Popped_;
    Held_ -= chunk.Bytes.size();
    return chunk;
}

void TDelayLine::SetDue(std::uint64_t number, std::int64_t dueAt)
{
    // The chunks behind keep their own times: once this one is out, those
    // that are due by then follow at once, in their order.
    if (number >= Popped_ && number - Popped_ < Chunks_.size())
        Chunks_[static_cast<std::size_t>(number - Popped_)].DueAt = dueAt;
}

} // namespace engine
