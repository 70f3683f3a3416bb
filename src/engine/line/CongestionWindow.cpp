/*
 * Plays one sender's congestion window forward as timed events, to find when each piece arrives
 * and when the next may go. Send applies the events up to the piece's own time, draws its losses,
 * books its acknowledgement, then runs ahead in Settle until the window has room. NextEvent picks
 * the earliest acknowledgement or loss event, and Apply carries it out. Pieces whose arrival moves
 * forward wait in Moved_ for TakeMoved.
 */
#include "engine/line/CongestionWindow.h"

#include <algorithm>

namespace engine {

TCongestionWindow::TCongestionWindow(std::uint32_t seed) : Chain_(seed) {}

void TCongestionWindow::SetLine(std::int64_t roundTripUs, std::int64_t jitterUs, double lossPercent, double burst)
{
    RoundTrip_ = std::max<std::int64_t>(roundTripUs, 0);
    Jitter_ = std::max<std::int64_t>(jitterUs, 0);
    Chain_.SetLoss(lossPercent, burst);
}

std::int64_t TCongestionWindow::RtoUs() const
{
    // With a round trip of 300000 and a jitter of 40000 this is 300000 + 4 * 20000 = 380000; a
    // round trip of 50000 without jitter gets the floor of 200000.
    return std::max(MinRtoUs, RoundTrip_ + 4 * (Jitter_ / 2));
}

std::int64_t TCongestionWindow::TLoss::EventAt() const
{
    switch (State) {
    case TState::Unseen:
        return TimeoutAt;
    case TState::Recovering:
        return RetransmitAt;
    case TState::TimedOut:
        break;
    }
    return ArrivesAt + OneWay; // its acknowledgement is back
}

std::int64_t TCongestionWindow::Delivered(std::int64_t first, std::int64_t wait, int lostAgain)
{
    std::int64_t at = first;
    // With first 200000, wait 400000 and two losses: 200000 + 400000 + 800000 = 1400000.
    for (int i = 0; i < lostAgain; ++i) {
        at += wait;
        wait *= 2;
    }
    return at;
}

std::int64_t TCongestionWindow::NextEvent() const
{
    // The front is the earliest acknowledgement because Send keeps their times from going
    // backwards.
    std::int64_t next = InFlight_.empty() ? None : InFlight_.front().AckAt;
    for (const TLoss& loss : Losses_)
        next = std::min(next, loss.EventAt());
    return next;
}

bool TCongestionWindow::Closed() const
{
    return std::any_of(Losses_.begin(), Losses_.end(), [](const TLoss& l) { return l.State == TState::TimedOut; });
}

void TCongestionWindow::Reduce(double to)
{
    // From a window of 10, a negative argument gives threshold and window 5, while 1.0 gives
    // threshold 5 and window 1. Losses sent no later than RecoverPoint_ belong to the window
    // already cut, so their fast retransmission does not halve it again.
    Ssthresh_ = std::max(Cwnd_ / 2, 2.0);
    Cwnd_ = to < 0 ? Ssthresh_ : to;
    RecoverPoint_ = LastSent_;
}

void TCongestionWindow::Apply(std::int64_t at)
{
    // Acknowledgements first: at the same time they were sent first.
    if (!InFlight_.empty() && InFlight_.front().AckAt == at) {
        const TFlight flight = InFlight_.front();
        InFlight_.pop_front();
        InFlightPackets_ -= flight.Packets;
        // A lost piece frees its place but earns no growth, and neither does anything acknowledged
        // while a time-out holds the window closed.
        if (flight.Lost || Closed())
            return;
        for (int i = 0; i < flight.Packets; ++i)
            Cwnd_ += Cwnd_ < Ssthresh_ ? 1.0 : 1.0 / Cwnd_;
        return;
    }
    // The time must be the one NextEvent just gave: with no acknowledgement due then, some loss
    // must match, and the result is used without a check for the end.
    const auto loss = std::find_if(Losses_.begin(), Losses_.end(), [at](const TLoss& l) { return l.EventAt() == at; });
    switch (loss->State) {
    case TState::Unseen:
        // The time-out: everything from the hole on is sent again from one packet.
        Reduce(1.0);
        loss->State = TState::TimedOut;
        return;
    case TState::Recovering:
        if (loss->SentAt > RecoverPoint_)
            Reduce(-1.0);
        if (loss->LostAgain) {
            // The fast retransmission was lost too, so the loss falls back to its timer, and later
            // packets no longer count towards another one.
            loss->State = TState::Unseen;
            loss->MayRecover = false;
            loss->TimeoutAt = loss->RetransmitAt + RtoUs();
            return;
        }
        break;
    case TState::TimedOut:
        break;
    }
    Losses_.erase(loss);
}

void TCongestionWindow::Process(std::int64_t until)
{
    for (std::int64_t next = NextEvent(); next <= until; next = NextEvent()) {
        Now_ = std::max(Now_, next);
        Apply(next);
    }
    // Settle may already have run past this time, so the clock only moves forward.
    Now_ = std::max(Now_, until);
}

void TCongestionWindow::Settle()
{
    // Nothing is sent before the window opens, so whatever happens until
    // then happens as it stands.
    while (Closed() || InFlightPackets_ >= Cwnd_) {
        const std::int64_t next = NextEvent();
        if (next == None)
            break;
        Now_ = std::max(Now_, next);
        Apply(next);
    }
    FreeAt_ = Now_;
}

std::int64_t TCongestionWindow::Send(std::uint64_t piece, std::int64_t through, int packets, std::int64_t arrivesAt)
{
    Process(through);
    bool lost = false;
    // Lose is called before the test of lost, so the chain advances for each packet even after one
    // is lost. A single lost packet makes the whole piece late.
    for (int i = 0; i < packets; ++i)
        lost = Chain_.Lose() || lost;
    const std::int64_t rto = RtoUs();
    if (!lost) {
        // Each packet that gets through behind a hole is a duplicate
        // acknowledgement; the third one has the hole sent again.
        for (TLoss& loss : Losses_) {
            if (loss.State != TState::Unseen || !loss.MayRecover)
                continue;
            loss.Followers += packets;
            const std::int64_t retransmitAt = through + RoundTrip_;
            // If the duplicate acknowledgements would come back no sooner than the time-out, the
            // time-out stands.
            if (loss.Followers < DuplicateAcks || retransmitAt >= loss.TimeoutAt)
                continue;
            loss.State = TState::Recovering;
            loss.RetransmitAt = retransmitAt;
            loss.LostAgain = loss.Again > 0;
            loss.ArrivesAt = Delivered(retransmitAt, rto, loss.Again) + loss.OneWay;
            Moved_.push_back({loss.Piece, loss.ArrivesAt});
        }
    }
    // A round trip that has just become shorter must not put this acknowledgement before the
    // previous one.
    const std::int64_t ackAt = std::max(LastAck_, through + RoundTrip_);
    LastAck_ = ackAt;
    InFlight_.push_back({ackAt, packets, lost});
    InFlightPackets_ += packets;
    // Set before Settle, so that a cut made there counts this piece as part of the window it cuts.
    LastSent_ = through;
    std::int64_t arrives = arrivesAt;
    if (lost) {
        TLoss loss;
        loss.Piece = piece;
        loss.SentAt = through;
        loss.OneWay = std::max<std::int64_t>(arrivesAt - through, 0);
        loss.TimeoutAt = through + rto;
        // The fates of its retransmissions, whenever they go.
        while (loss.Again + 2 < MaxTries && Chain_.LoseAgain())
            ++loss.Again;
        // Again stops at 5: the first sending, five lost retransmissions and the one that gets
        // through make MaxTries. With rto 200000 and Again 1, the last leaves 200000 + 400000
        // after through.
        loss.ArrivesAt = Delivered(through + rto, 2 * rto, loss.Again) + loss.OneWay;
        arrives = loss.ArrivesAt;
        Losses_.push_back(loss);
    }
    Settle();
    return arrives;
}

std::vector<TCongestionWindow::TMoved> TCongestionWindow::TakeMoved()
{
    std::vector<TMoved> moved;
    moved.swap(Moved_);
    return moved;
}

} // namespace engine
