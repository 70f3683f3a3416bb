#pragma once

#include "engine/line/LossChain.h"

#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

namespace engine {

// What a lossy line does to one direction of a TCP connection, without any
// segment being dropped: the sender's congestion window (slow start, then one
// packet more per round trip, halved at a loss found by three duplicate
// acknowledgements, back to one packet after a retransmission time-out) and
// the time at which each lost packet finally arrives. Pieces are numbered
// as the delay line numbers them; times are microseconds of one clock.
class TCongestionWindow {
public:
    static constexpr std::int64_t MinRtoUs = 200'000;
    // Packets a connection may send before its first acknowledgement.
    static constexpr double InitialWindow = 10;
    // A packet is sent at most this many times over; the last one gets through.
    static constexpr int MaxTries = 7;
    // Later packets that must get through before a loss is seen without a time-out.
    static constexpr int DuplicateAcks = 3;

    struct TMoved {
        std::uint64_t Piece;
        std::int64_t ArrivesAt;
    };

    explicit TCongestionWindow(std::uint32_t seed);

    // The figures for the packets sent from now on.
    void SetLine(std::int64_t roundTripUs, std::int64_t jitterUs, double lossPercent, double burst);
    bool Lossy() const { return Chain_.Lossy(); }
    // max(200 ms, RTT + 4 x the RTT's variance), the variance being half the jitter.
    std::int64_t RtoUs() const;
    // When the window lets the next packet go.
    std::int64_t FreeAt() const { return FreeAt_; }
    double Window() const { return Cwnd_; }
    TLossChain& Chain() { return Chain_; }

    // A piece of packets, through the line at through, which would arrive at
    // arrivesAt if nothing were lost; when it does arrive.
    std::int64_t Send(std::uint64_t piece, std::int64_t through, int packets, std::int64_t arrivesAt);
    // The earlier lost pieces that now arrive sooner (their loss was seen by
    // the duplicate acknowledgements of this piece), since the last call.
    std::vector<TMoved> TakeMoved();

private:
    enum class TState {
        Unseen,     // lost; the sender learns of it by the time-out, or three later packets
        Recovering, // its fast retransmission is on the way; the window is halved when it leaves
        TimedOut,   // the window is closed until the retransmission is acknowledged
    };
    struct TLoss {
        std::uint64_t Piece = 0;
        std::int64_t SentAt = 0;
        std::int64_t OneWay = 0;
        std::int64_t TimeoutAt = 0;
        std::int64_t RetransmitAt = 0; // the fast retransmission
        std::int64_t ArrivesAt = 0;
        int Followers = 0;
        int Again = 0;          // its retransmissions lost before one gets through
        bool MayRecover = true; // a fast retransmission that was lost again waits for its time-out
        bool LostAgain = false;
        TState State = TState::Unseen;
        std::int64_t EventAt() const;
    };
    struct TFlight {
        std::int64_t AckAt;
        int Packets;
        bool Lost;
    };

    static constexpr std::int64_t None = std::numeric_limits<std::int64_t>::max();
    // The time of the retransmission that gets through, of those that begin
    // at first, the next one wait later, each wait twice the one before.
    static std::int64_t Delivered(std::int64_t first, std::int64_t wait, int lostAgain);
    std::int64_t NextEvent() const;
    void Process(std::int64_t until);
    void Apply(std::int64_t at);
    void Reduce(double to);
    bool Closed() const;
    // Moves to the time at which the window lets the next packet go.
    void Settle();

    TLossChain Chain_;
    std::int64_t RoundTrip_ = 0;
    std::int64_t Jitter_ = 0;
    double Cwnd_ = InitialWindow;
    double Ssthresh_ = std::numeric_limits<double>::max();
    std::int64_t RecoverPoint_ = std::numeric_limits<std::int64_t>::min(); // one halving per window of data
    std::int64_t LastSent_ = std::numeric_limits<std::int64_t>::min();
    std::int64_t LastAck_ = std::numeric_limits<std::int64_t>::min();
    std::int64_t Now_ = std::numeric_limits<std::int64_t>::min();
    std::int64_t FreeAt_ = std::numeric_limits<std::int64_t>::min();
    std::deque<TFlight> InFlight_;
    int InFlightPackets_ = 0;
    std::vector<TLoss> Losses_;
    std::vector<TMoved> Moved_;
};

} // namespace engine
