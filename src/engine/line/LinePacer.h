#pragma once

#include "engine/line/CongestionWindow.h"
#include "engine/line/DelayLine.h"
#include "engine/line/LineBudget.h"
#include "engine/line/LineTrace.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace engine {

// What one direction of a line is for its next piece.
struct TLineShape {
    std::int32_t BytesPerSecond = 0; // below 1: unlimited
    std::int32_t LatencyMs = 0;      // round trip: each direction holds its data for half of it
    std::int32_t JitterMs = 0;
    // Packets lost, as TCP feels it (percent, 0: none), and the mean length of a run of losses.
    double LossPercent = 0;
    double LossBurst = 1;
    // A recorded line in place of the rate: the direction's own, from its first piece.
    std::shared_ptr<const TLineTrace> Trace = nullptr;
    bool operator==(const TLineShape&) const = default;
};

// One direction of one connection over a paced line, packet by packet: a
// piece of at most one packet, or 5 ms of line where that is more, is taken
// once the line is free for it, booked on the line and released once its
// bytes are through and have travelled the one-way delay. A piece is taken
// ahead of its slot only up to the next release, so that the relay wakes
// at most once per piece and the line never idles while data waits.
// Times are microseconds of one clock; nothing here reads a clock or waits.
class TLinePacer {
public:
    static constexpr std::int64_t Never = std::numeric_limits<std::int64_t>::max();
    static constexpr std::size_t Packet = 1460;
    // A line without a rate takes its pieces at this size.
    static constexpr std::size_t MaxPiece = 64 * 1024;

    explicit TLinePacer(std::uint32_t seed);

    static std::size_t PieceSize(std::int32_t bytesPerSecond);

    // The figures for the pieces taken from now on; those on the line keep theirs.
    void SetShape(const TLineShape& shape);
    const TLineShape& Shape() const { return Shape_; }
    // A lossy or recorded line goes packet by packet: each of them may be lost, or wait for its slot.
    std::size_t NextPieceSize() const
    {
        return Window_.Lossy() || Shape_.Trace ? Packet : PieceSize(Shape_.BytesPerSecond);
    }

    // Whether the next piece may be taken at now.
    bool MayTake(std::int64_t now) const;
    // Books a piece read from readStart to readEnd on line; it is released when due.
    // own: the line's far end says it itself (the proxy's own answer).
    void Take(std::string bytes, TLineBudget& line, std::int64_t readStart, std::int64_t readEnd, bool own = false);
    // The sender's close or reset, which follows the bytes before it; when it is due.
    std::int64_t TakeEnd(std::int64_t now, bool reset = false);
    bool Ended() const { return Ended_; }

    // When the line is through the last piece taken.
    std::int64_t ReadyAt() const { return ReadyAt_; }
    // When the next piece may be taken, its sender's window permitting.
    std::int64_t TakesAt() const { return Window_.Lossy() ? std::max(ReadyAt_, Window_.FreeAt()) : ReadyAt_; }
    const TCongestionWindow& Window() const { return Window_; }
    TCongestionWindow& Window() { return Window_; }
    bool Empty() const { return Delay_.Empty(); }
    std::size_t Held() const { return Delay_.Held(); }
    bool HasDue(std::int64_t now) const { return Delay_.HasDue(now); }
    // When the next piece is due; Never while none is held.
    std::int64_t NextDue() const { return Delay_.Empty() ? Never : Delay_.NextDue(); }
    TDelayLine::TChunk Release() { return Delay_.Pop(); }

private:
    TLineShape Shape_;
    TDelayLine Delay_;
    TCongestionWindow Window_;
    TTraceClock TraceClock_;
    std::int64_t ReadyAt_ = std::numeric_limits<std::int64_t>::min(); // the line is through the last piece
    bool Ended_ = false;
};

} // namespace engine
