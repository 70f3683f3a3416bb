#include "engine/relay/RelayLoop.h"

#include "engine/relay/MyDebugger.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <random>
#include <string>

namespace engine {
namespace {

constexpr short Gone = POLLHUP | POLLERR | POLLNVAL;

// The product's chunk: the line's bytes per second up to 32768, so that one
// charged transfer takes at most about a second.
int ChunkFor(std::int32_t bytesPerSecond)
{
    return bytesPerSecond >= 1 && bytesPerSecond <= TIdTCPConnection::DefaultChunkSize
               ? bytesPerSecond
               : TIdTCPConnection::DefaultChunkSize;
}

std::uint32_t NewSeed()
{
    return std::random_device{}();
}

} // namespace

TRelayLoop::TRelayLoop(TIdTCPConnection& client, TIdTCPClient& target, const TRelayLine& line,
                       const std::atomic<bool>& aborted, platform::TClock& clock)
    : Client_(client),
      Target_(target),
      Line_(line),
      Aborted_(aborted),
      Clock_(clock),
      Handler_(dynamic_cast<TMyDebugger*>(target.IOHandler())),
      Up_{client, target, TLinePacer(NewSeed()), &OwnUp_},
      Down_{target, client, TLinePacer(NewSeed()), &OwnDown_}
{}

void TRelayLoop::Follow()
{
    if (Line_.Live.Version() == Seen_)
        return;
    const TLineLook look = Line_.Live.Look();
    Seen_ = look.Version;
    Bell_ = look.Bell;
    TLineFigures f = look.Figures;
    // A host rule takes the target off the line in force (offline and the byte limit still hold).
    const TRuleInForce* rule = Rule_.get();
    const bool ruleLine = rule != nullptr && rule->Rule.Kind == TRuleAction::Line;
    if (rule != nullptr && (rule->Rule.Kind == TRuleAction::Full || ruleLine)) {
        f.BytesPerSecond = ruleLine ? rule->Rule.DownBytesPerSecond : 0;
        f.Conditions.UpBytesPerSecond = ruleLine ? rule->Rule.UpBytesPerSecond : std::nullopt;
        f.Conditions.LatencyMs = ruleLine ? rule->Rule.LatencyMs : 0;
        f.Conditions.JitterMs = 0;
        f.SingleLine = false; // off the shared line, not even waiting for it
    }
    Offline_ = f.Conditions.Offline;
    LimitBytes_ = f.Conditions.LimitBytes;
    if (LimitBytes_ > 0 && ToClient_ >= LimitBytes_)
        CutOff();
    // A rule's line is shared by its connections alone: only the pacer books on a line of one's choosing.
    const bool paced = f.Conditions.InForce() || ruleLine;
    if (Paced_ && !paced && Handler_ != nullptr) {
        Handler_->Receiving.store(false, std::memory_order_relaxed);
        Handler_->Sending.store(false, std::memory_order_relaxed);
    }
    Paced_ = paced;
    if (Handler_ != nullptr) {
        Handler_->SetPacing(paced ? TMyDebugger::TPacing::Line : TMyDebugger::TPacing::Charge);
        Handler_->BytesPerSecond = paced ? 0 : f.BytesPerSecond;
        Handler_->SingleLine = !paced && f.SingleLine;
    }
    if (!paced) {
        // Every byte is charged by the handler as it passes; the line only
        // hands on what a change left on it.
        Up_.Pacer.SetShape({});
        Down_.Pacer.SetShape({});
        Client_.RecvChunkSize = Target_.RecvChunkSize = ChunkFor(f.BytesPerSecond);
        return;
    }
    const TLineConditions& c = f.Conditions;
    Down_.Pacer.SetShape({f.BytesPerSecond, c.LatencyMs, c.JitterMs});
    Up_.Pacer.SetShape({c.UpBytesPerSecond.value_or(f.BytesPerSecond), c.LatencyMs, c.JitterMs});
    Down_.Line = ruleLine ? &rule->Down : f.SingleLine ? &Line_.Shared.Budget() : &OwnDown_;
    // Without a rate of its own the upload shares the download's line, as a half-duplex line does.
    if (!c.UpBytesPerSecond.has_value())
        Up_.Line = Down_.Line;
    else
        Up_.Line = ruleLine ? &rule->Up : f.SingleLine ? &Line_.SharedUp : &OwnUp_;
}

bool TRelayLoop::Stopped() const
{
    // The client is down without its close having been read: the relay is
    // being stopped, or a transfer failed.
    return CutOff_ || Aborted_.load() || (!Client_.Connected() && !Up_.Pacer.Ended());
}

void TRelayLoop::PollUntil(std::array<pollfd, 4>& fds, std::int64_t wakeAt)
{
    fds[3] = {Bell_ ? Bell_->Fd() : -1, POLLIN, 0};
    if (wakeAt != TLinePacer::Never) {
        Timer_.Set(wakeAt - Now());
        fds[2] = {Timer_.Fd(), POLLIN, 0};
    } else {
        fds[2] = {-1, 0, 0};
    }
    // Interrupted waits simply return to the loop.
    if (::poll(fds.data(), fds.size(), -1) > 0 && fds[2].revents != 0)
        Timer_.Clear();
}

bool TRelayLoop::WaitFor(std::int64_t us)
{
    const std::int64_t until = Now() + us;
    while (!Stopped() && Now() < until) {
        // No events asked for: only the stop's shutdown (a hang-up) wakes it early.
        std::array<pollfd, 4> fds{{{Client_.Socket().Fd(), 0, 0}, {-1, 0, 0}, {}, {}}};
        PollUntil(fds, until);
        // A change of the line does not shorten the connection's opening.
        if (fds[3].revents != 0)
            Follow();
        if ((fds[0].revents & Gone) != 0)
            return false;
    }
    return !Stopped();
}

void TRelayLoop::Run(TRelayStream* stream)
{
    Stream_ = stream;
    try {
        Follow();
        // Opening the connection costs one round trip.
        if (Paced_ && !WaitFor(std::int64_t{Line_.Live.Figures().Conditions.LatencyMs} * 1000))
            return;
        while (!Stopped()) {
            Follow();
            if (!Deliver(Up_) || !Deliver(Down_))
                return;
            if (Stream_ != nullptr)
                Stream_->Advance();
            ShowUnderWay();
            const std::int64_t now = Paced_ ? Now() : 0;
            const bool readUp = MayRead(Up_, now);
            const bool readDown = MayRead(Down_, now);
            // The client is always watched, so that a stop (a shutdown) or
            // its reset ends the wait; the target only while it may be read,
            // so that its hang-up cannot keep the loop busy.
            std::array<pollfd, 4> fds{{{Client_.Socket().Fd(), static_cast<short>(readUp ? POLLIN : 0), 0},
                                       {readDown ? Target_.Socket().Fd() : -1, POLLIN, 0},
                                       {},
                                       {}}};
            PollUntil(fds, WakeAt(now));
            if (!readUp && (fds[0].revents & Gone) != 0) {
                Client_.Disconnect();
                return;
            }
            if (readUp && fds[0].revents != 0) {
                Read(Up_);
                if (!Deliver(Up_))
                    return;
            }
            if (readDown && fds[1].revents != 0) {
                Read(Down_);
                if (!Deliver(Down_))
                    return;
            }
        }
    } catch (const std::exception&) {
        // A failed transfer on either side ends the pair.
        Client_.Disconnect();
    }
}

bool TRelayLoop::Deliverable(const TDirection& direction) const
{
    return &direction == &Down_ || Stream_ == nullptr || Stream_->WantsClient();
}

bool TRelayLoop::MayRead(const TDirection& direction, std::int64_t now) const
{
    // Offline the bytes wait in the systems' buffers, and the senders' windows close as they fill.
    if (Offline_ || direction.Pacer.Ended() || !Deliverable(direction))
        return false;
    if (&direction == &Down_ && !Target_.Connected())
        return false;
    // Without conditions a chunk is read only when the one before has gone on.
    return Paced_ ? direction.Pacer.MayTake(now) : direction.Pacer.Empty();
}

std::int64_t TRelayLoop::WakeAt(std::int64_t now) const
{
    if (Offline_)
        return TLinePacer::Never; // only the line's bell ends it
    std::int64_t wakeAt = Down_.Pacer.NextDue();
    if (Deliverable(Up_))
        wakeAt = std::min(wakeAt, Up_.Pacer.NextDue());
    // The line turns free for a direction whose pieces have all gone on.
    for (const TDirection* d : {&Up_, &Down_}) {
        if (Paced_ && d->Pacer.Empty() && !d->Pacer.Ended() && !d->Pacer.MayTake(now))
            wakeAt = std::min(wakeAt, d->Pacer.ReadyAt());
    }
    return wakeAt;
}

void TRelayLoop::Read(TDirection& direction)
{
    const bool down = &direction == &Down_;
    const std::int64_t readStart = Paced_ ? Now() : 0;
    const int maxLength = Paced_ ? static_cast<int>(direction.Pacer.NextPieceSize()) : direction.From.RecvChunkSize;
    int n = 0;
    try {
        n = direction.From.ReadAvailable(Buffer_, maxLength);
    } catch (const ESocketError&) {
        // The proxy learns of a failed target as of a closed one; anything
        // else ends the pair.
        if (!down || Stream_ == nullptr)
            throw;
    }
    if (n <= 0) {
        if (down && Stream_ != nullptr)
            Stream_->TargetClosed(); // the proxy decides whether the client sees it
        else
            direction.Pacer.TakeEnd(Now());
        return;
    }
    const std::string_view bytes(Buffer_.data(), static_cast<std::size_t>(n));
    // A charged transfer sleeps for its line time: the line may have gone offline meanwhile.
    if (!Paced_)
        Follow();
    if (!Paced_ && !Offline_ && direction.Pacer.Empty())
        Pass(direction, bytes, false); // charged by the handler already: straight on, without a copy
    else
        direction.Pacer.Take(std::string(bytes), *direction.Line, readStart, Now());
    // After the bytes are on their way: an answer that ends the connection
    // closes the client behind them.
    if (down && Stream_ != nullptr)
        Stream_->FromTarget(bytes);
}

bool TRelayLoop::Deliver(TDirection& direction)
{
    if (CutOff_)
        return false;
    if (Offline_ || direction.Pacer.Empty() || !Deliverable(direction))
        return true;
    const std::int64_t now = Now();
    while (direction.Pacer.HasDue(now) && Deliverable(direction) && !CutOff_) {
        const TDelayLine::TChunk chunk = direction.Pacer.Release();
        if (chunk.End) {
            // The proxy's client sees the close after an answer; a mapped one as a
            // mapping always did: at once.
            if (&direction == &Down_ && Stream_ != nullptr)
                Linger();
            else
                Client_.Disconnect();
            return false;
        }
        Pass(direction, chunk.Bytes, chunk.Own);
    }
    return !CutOff_;
}

void TRelayLoop::Pass(TDirection& direction, std::string_view bytes, bool own)
{
    if (&direction == &Up_) {
        if (Stream_ != nullptr)
            Stream_->FromClient(bytes);
        else
            Target_.WriteAll(bytes.data(), static_cast<int>(bytes.size()));
        return;
    }
    const std::string_view written = ToClient(bytes);
    if (Paced_ && !own && Handler_ != nullptr)
        Handler_->CountDelivered(static_cast<std::int64_t>(written.size()));
}

std::string_view TRelayLoop::ToClient(std::string_view bytes)
{
    if (CutOff_)
        return {};
    if (LimitBytes_ > 0)
        bytes = bytes.substr(0, static_cast<std::size_t>(std::max<std::int64_t>(LimitBytes_ - ToClient_, 0)));
    Client_.WriteAll(bytes.data(), static_cast<int>(bytes.size()));
    ToClient_ += static_cast<std::int64_t>(bytes.size());
    if (LimitBytes_ > 0 && ToClient_ >= LimitBytes_)
        CutOff();
    return bytes;
}

void TRelayLoop::CutOff()
{
    CutOff_ = true;
    Client_.Disconnect();
}

void TRelayLoop::SendToClient(std::string_view bytes)
{
    const std::int64_t now = Now();
    if (!Paced_ && !Offline_ && Down_.Pacer.Empty()) {
        ToClient(bytes);
        return;
    }
    Down_.Pacer.Take(std::string(bytes), *Down_.Line, now, now, true);
}

void TRelayLoop::UseRule(std::shared_ptr<const TRuleInForce> rule)
{
    if (rule == Rule_)
        return;
    Rule_ = std::move(rule);
    // At once, before the request goes out: it already crosses the rule's line (or none).
    // Pieces on the line keep the figures they were taken with.
    Seen_ = NotSeen;
    Follow();
}

void TRelayLoop::CloseClient()
{
    if (!Down_.Pacer.Ended())
        Down_.Pacer.TakeEnd(Now());
}

void TRelayLoop::Linger()
{
    ::shutdown(Client_.Socket().Fd(), SHUT_WR);
    const std::int64_t until = Now() + std::int64_t{LingerMs} * 1000;
    try {
        while (Client_.Connected() && !Aborted_.load()) {
            const std::int64_t leftMs = (until - Now()) / 1000;
            pollfd fd{Client_.Socket().Fd(), POLLIN, 0};
            if (leftMs <= 0 || ::poll(&fd, 1, static_cast<int>(leftMs)) <= 0)
                break;
            if (Client_.ReadAvailable(Buffer_) <= 0)
                break;
        }
    } catch (const ESocketError&) {
        // Reset by the client: it is gone either way.
    }
    Client_.Disconnect();
}

void TRelayLoop::ShowUnderWay()
{
    if (!Paced_ || Handler_ == nullptr)
        return;
    Handler_->Receiving.store(!Down_.Pacer.Empty(), std::memory_order_relaxed);
    Handler_->Sending.store(!Up_.Pacer.Empty(), std::memory_order_relaxed);
}

} // namespace engine
