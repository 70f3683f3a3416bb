#include "engine/line/LinePacer.h"

#include <algorithm>

namespace engine {
namespace {

constexpr std::int64_t PieceUs = 5000; // the line time a piece may take beyond one packet

} // namespace

TLinePacer::TLinePacer(std::uint32_t seed) : Delay_(0, 0, TDelayLine::UnlimitedCapacity, seed) {}

std::size_t TLinePacer::PieceSize(std::int32_t bytesPerSecond)
{
    if (bytesPerSecond < 1)
        return MaxPiece;
    const auto ofTime = static_cast<std::size_t>(std::int64_t{bytesPerSecond} * PieceUs / 1'000'000);
    return std::clamp(ofTime, Packet, MaxPiece);
}

void TLinePacer::SetShape(const TLineShape& shape)
{
    Shape_ = shape;
    const std::size_t capacity =
        TDelayLine::CapacityFor(shape.BytesPerSecond, shape.LatencyMs, shape.JitterMs, PieceSize(shape.BytesPerSecond));
    Delay_.SetShape(std::int64_t{std::max(shape.LatencyMs, 0)} * 500, std::int64_t{std::max(shape.JitterMs, 0)} * 1000,
                    capacity);
}

bool TLinePacer::MayTake(std::int64_t now) const
{
    if (Ended_ || !Delay_.HasRoomFor(NextPieceSize()))
        return false;
    // Up to the next release the relay is awake anyway; a piece whose slot
    // begins before then is booked now, so the line does not idle meanwhile.
    const std::int64_t horizon = Delay_.Empty() ? now : std::max(now, Delay_.NextDue());
    return ReadyAt_ <= horizon;
}

void TLinePacer::Take(std::string bytes, TLineBudget& line, std::int64_t readStart, std::int64_t readEnd, bool own)
{
    std::int64_t through = readEnd;
    if (Shape_.BytesPerSecond >= 1)
        through = line.Book(static_cast<std::int64_t>(bytes.size()), Shape_.BytesPerSecond, readStart, readEnd,
                            TLineClock::NoIdleCredit);
    ReadyAt_ = through;
    Delay_.Push(std::move(bytes), through, own);
}

std::int64_t TLinePacer::TakeEnd(std::int64_t now, bool reset)
{
    Ended_ = true;
    return Delay_.PushEnd(std::max(now, ReadyAt_), reset);
}

} // namespace engine
