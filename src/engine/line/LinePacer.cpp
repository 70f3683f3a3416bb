#include "engine/line/LinePacer.h"

#include <algorithm>

namespace engine {
namespace {

constexpr std::int64_t PieceUs = 5000; // the line time a piece may take beyond one packet

// Behind a lost packet the receiver holds what follows, up to its window.
constexpr std::size_t ReceiveWindow = 4 * 1024 * 1024;

std::uint32_t WindowSeed(std::uint32_t seed)
{
    // Its own sequence, not the jitter's.
    return seed * 2654435761u + 0x9e3779b9u;
}

} // namespace

TLinePacer::TLinePacer(std::uint32_t seed)
    : Delay_(0, 0, TDelayLine::UnlimitedCapacity, seed), Window_(WindowSeed(seed))
{}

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
    Window_.SetLine(std::int64_t{std::max(shape.LatencyMs, 0)} * 1000, std::int64_t{std::max(shape.JitterMs, 0)} * 1000,
                    shape.LossPercent, shape.LossBurst);
    // A recorded line holds what it carries in the delay at its fastest.
    const std::int32_t rate = shape.Trace ? shape.Trace->PeakBytesPerSecond() : shape.BytesPerSecond;
    std::size_t capacity = TDelayLine::CapacityFor(rate, shape.LatencyMs, shape.JitterMs, PieceSize(rate));
    if (Window_.Lossy())
        capacity = std::max(capacity, ReceiveWindow);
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
    return TakesAt() <= horizon;
}

void TLinePacer::Take(std::string bytes, TLineBudget& line, std::int64_t readStart, std::int64_t readEnd, bool own)
{
    // The line's far end says its own words without crossing a lossy line.
    const bool lossy = Window_.Lossy() && !own;
    if (lossy) {
        readStart = std::max(readStart, Window_.FreeAt());
        readEnd = std::max(readEnd, Window_.FreeAt());
    }
    std::int64_t through = readEnd;
    if (Shape_.Trace)
        through = TraceClock_.Book(*Shape_.Trace, static_cast<std::int64_t>(bytes.size()), readEnd);
    else if (Shape_.BytesPerSecond >= 1)
        through = line.Book(static_cast<std::int64_t>(bytes.size()), Shape_.BytesPerSecond, readStart, readEnd,
                            TLineClock::NoIdleCredit);
    ReadyAt_ = through;
    const std::uint64_t number = Delay_.NextNumber();
    const auto packets = static_cast<int>(std::max<std::size_t>((bytes.size() + Packet - 1) / Packet, 1));
    const std::int64_t due = Delay_.Push(std::move(bytes), through, own);
    if (!lossy)
        return;
    if (const std::int64_t arrives = Window_.Send(number, through, packets, due); arrives != due)
        Delay_.SetDue(number, arrives);
    for (const TCongestionWindow::TMoved& moved : Window_.TakeMoved())
        Delay_.SetDue(moved.Piece, moved.ArrivesAt);
}

std::int64_t TLinePacer::TakeEnd(std::int64_t now, bool reset)
{
    Ended_ = true;
    return Delay_.PushEnd(std::max(now, ReadyAt_), reset);
}

} // namespace engine
