#include "engine/relay/RelayLoop.h"

#include "engine/record/ConnectionTrace.h"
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

// A seed of each direction of each connection, from the line's seed: two
// runs with the same seed make the same choices for their n-th connection.
std::uint32_t SeedOf(std::uint32_t seed, std::uint64_t connection, bool down)
{
    std::uint64_t z = (std::uint64_t{seed} << 32) + connection * 2 + (down ? 1 : 0) + 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return static_cast<std::uint32_t>(z ^ (z >> 31));
}

// The up and the down direction's seeds of a new connection.
std::array<std::uint32_t, 2> SeedsFor(TLiveLine& line)
{
    const std::optional<std::uint32_t> seed = line.Figures().Conditions.Seed;
    if (!seed)
        return {NewSeed(), NewSeed()};
    const std::uint64_t connection = line.CountConnection();
    return {SeedOf(*seed, connection, false), SeedOf(*seed, connection, true)};
}

} // namespace

TRelayLoop::TRelayLoop(TIdTCPConnection& client, TIdTCPClient& target, const TLineSet& line, TRelayStop stop,
                       TRelayClock* clock)
    : Client_(client),
      Target_(target),
      Line_(line),
      Aborted_(stop.Aborted),
      StopFd_(stop.Fd),
      Clock_(clock != nullptr ? *clock : OwnClock_),
      Handler_(dynamic_cast<TMyDebugger*>(target.IOHandler())),
      Seeds_(SeedsFor(line.Live)),
      Up_{client, target, TLinePacer(Seeds_[0]), &OwnUp_, {}},
      Down_{target, client, TLinePacer(Seeds_[1]), &OwnDown_, {}}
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
        f.Conditions.UpLatencyMs = f.Conditions.DownLatencyMs = 0;
        f.Conditions.LossPercent = 0;
        f.Conditions.DownTrace = f.Conditions.UpTrace = nullptr;
        f.SingleLine = false; // off the shared line, not even waiting for it
    }
    const TLineConditions& faults = f.Conditions;
    if (faults.Refusing()) {
        Refuse();
        return;
    }
    if (faults.TimeoutMs) {
        TimeoutSince_ = std::min(TimeoutSince_, Now());
        TimeoutAt_ = *faults.TimeoutMs > 0 ? TimeoutSince_ + std::int64_t{*faults.TimeoutMs} * 1000 : TLinePacer::Never;
    } else {
        TimeoutSince_ = TimeoutAt_ = TLinePacer::Never;
    }
    // A time-out stops the data as a dead link does, only nothing comes back.
    Offline_ = faults.Offline || faults.TimeoutMs.has_value();
    // The first of the two limits cuts the connection: a close, or a reset.
    CutResets_ = faults.ResetAfterBytes > 0 && (faults.LimitBytes < 1 || faults.ResetAfterBytes <= faults.LimitBytes);
    CutAtBytes_ = CutResets_ ? faults.ResetAfterBytes : faults.LimitBytes;
    UpLimitBytes_ = faults.UpLimitBytes;
    SlowCloseUs_ = std::int64_t{faults.SlowCloseMs} * 1000;
    if (CutAtBytes_ > 0 && ToClient_ >= CutAtBytes_) {
        if (CutResets_)
            LimitReached_ = ResetAtLimit_ = true; // reset as soon as what it got is out
        else
            CutOff();
    }
    if (UpLimitBytes_ > 0 && ToTarget_ >= UpLimitBytes_)
        UpLimitReached_ = true;
    // A rule's line is shared by its connections alone: only the pacer books on a line of one's choosing.
    const bool paced = f.Conditions.InForce() || ruleLine;
    if (Paced_ && !paced && Handler_ != nullptr) {
        Handler_->Receiving.store(false, std::memory_order_relaxed);
        Handler_->Sending.store(false, std::memory_order_relaxed);
    }
    Paced_ = paced;
    Limited_ = paced || f.BytesPerSecond > 0;
    Client_.SendBufferSize = Target_.SendBufferSize = ChunkFor(f.BytesPerSecond);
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
    // A shape's latency is a round trip, of which each direction holds half.
    Down_.Pacer.SetShape(
        {f.BytesPerSecond, c.LatencyMs + 2 * c.DownLatencyMs, c.JitterMs, c.LossPercent, c.LossBurst, c.DownTrace});
    Up_.Pacer.SetShape({c.UpBytesPerSecond.value_or(f.BytesPerSecond), c.LatencyMs + 2 * c.UpLatencyMs, c.JitterMs,
                        c.LossPercent, c.LossBurst, c.UpTrace});
    Down_.Budget = ruleLine ? &rule->Down : f.SingleLine ? &Line_.Shared.Budget() : &OwnDown_;
    // Without a rate of its own the upload shares the download's line, as a half-duplex line does.
    if (!c.UpBytesPerSecond.has_value())
        Up_.Budget = Down_.Budget;
    else
        Up_.Budget = ruleLine ? &rule->Up : f.SingleLine ? &Line_.SharedUp : &OwnUp_;
}

bool TRelayLoop::Stopped() const
{
    // The client is down without its close having been read: the relay is
    // being stopped, or a transfer failed.
    return CutOff_ || Aborted_.load() || (!Client_.Connected() && !Up_.ReadEnd);
}

void TRelayLoop::PollUntil(std::array<pollfd, 4>& fds, std::int64_t wakeAt)
{
    fds[2] = {Bell_ ? Bell_->Fd() : -1, POLLIN, 0};
    // Whatever else it waits for, a stop ends the wait.
    fds[3] = {StopFd_, POLLIN, 0};
    // Interrupted waits simply return to the loop.
    Clock_.Poll(fds.data(), static_cast<int>(fds.size()), wakeAt);
}

void TRelayLoop::WaitOn(int fd, short events, int ms)
{
    std::array<pollfd, 2> fds{{{fd, events, 0}, {StopFd_, POLLIN, 0}}};
    Clock_.Poll(fds.data(), static_cast<int>(fds.size()), Now() + std::int64_t{ms} * 1000);
}

bool TRelayLoop::WaitFor(std::int64_t us)
{
    const std::int64_t until = Now() + us;
    while (!Stopped() && Now() < until) {
        // No events asked for: only the stop's shutdown (a hang-up) wakes it early.
        std::array<pollfd, 4> fds{{{Client_.Socket().Fd(), 0, 0}, {-1, 0, 0}, {}, {}}};
        PollUntil(fds, until);
        // A change of the line does not shorten the connection's opening.
        if (fds[2].revents != 0)
            Follow();
        // A stop ends it, and so does the client's reset: what it sent before
        // still crosses.
        if ((fds[0].revents & Gone) != 0)
            break;
    }
    return !Stopped();
}

void TRelayLoop::Run(TRelayStream* stream)
{
    Stream_ = stream;
    try {
        Follow();
        // Opening the connection costs one round trip; the proxy's client
        // pays it with each connection to a target, over that target's line.
        if (Paced_ && Stream_ == nullptr &&
            !WaitFor(std::int64_t{Line_.Live.Figures().Conditions.RoundTripMs()} * 1000))
            return;
        if (Trace_ != nullptr && Stream_ == nullptr)
            Trace_->TargetOpens(Now());
        while (!Over_ && !Stopped()) {
            Follow();
            if (TimeoutAt_ != TLinePacer::Never && Now() >= TimeoutAt_) {
                TimedOut();
                return;
            }
            SizeBuffers();
            Deliver(Up_);
            Deliver(Down_);
            if (Stream_ != nullptr && !Over_)
                Stream_->Advance();
            // The proxy serves its client alone: once nothing can reach it, and
            // all it sent has gone on, the pair is over.
            if (Stream_ != nullptr && Down_.Done && Up_.ReadEnd && Up_.Pacer.Empty() && !Pending(Up_))
                Over_ = true;
            if (Over_ || Stopped())
                return;
            ShowUnderWay();
            const std::int64_t now = Now();
            const bool readUp = MayRead(Up_, now);
            const bool readDown = MayRead(Down_, now);
            const bool toClient = Pending(Down_);
            const bool toTarget = Pending(Up_) && Target_.IOHandler()->HasSocket();
            const auto events = [](bool read, bool write) {
                return static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0));
            };
            // The client is watched even when nothing is asked of it, so that
            // a stop (a shutdown) or its reset ends the wait; the target only
            // while it may be read or written, so that its hang-up cannot keep
            // the loop busy.
            std::array<pollfd, 4> fds{
                {{ClientGone_ ? -1 : Client_.Socket().Fd(), events(readUp, toClient), 0},
                 {readDown || toTarget ? Target_.Socket().Fd() : -1, events(readDown, toTarget), 0},
                 {},
                 {}}};
            PollUntil(fds, WakeAt(now));
            // A stop (a reset of the client among them) leaves the sockets alone.
            if (Stopped())
                return;
            // A change of the line applies to the bytes that came with it:
            // it is followed before any of them is read.
            if ((fds[2].revents & POLLIN) != 0)
                continue;
            const short client = fds[0].revents;
            const short target = fds[1].revents;
            if (toClient && (client & (POLLOUT | Gone)) != 0)
                Flush(Down_);
            if (toTarget && (target & (POLLOUT | Gone)) != 0)
                Flush(Up_);
            if (readUp && (client & (POLLIN | Gone)) != 0)
                Read(Up_);
            else if (!readUp && !toClient && (client & Gone) != 0)
                ClientGone((client & POLLERR) != 0);
            if (readDown && (target & (POLLIN | Gone)) != 0 && !Over_)
                Read(Down_);
        }
    } catch (const std::exception&) {
        // A failed transfer on either side ends the pair.
        Client_.Disconnect();
    }
}

bool TRelayLoop::Wanted(const TDirection& direction) const
{
    return &direction == &Down_ || Stream_ == nullptr || Stream_->WantsClient();
}

bool TRelayLoop::Pending(const TDirection& direction) const
{
    return direction.OutAt < direction.Out.size() || direction.To.HasUnsent();
}

bool TRelayLoop::MayRead(const TDirection& direction, std::int64_t now) const
{
    // Offline the bytes wait in the systems' buffers, and the senders'
    // windows close as they fill; so do they while the receiver has not
    // taken the last piece.
    if (Offline_ || direction.Done || direction.ReadEnd || Pending(direction) || !Wanted(direction))
        return false;
    if (&direction == &Down_ ? !Target_.Connected() : ClientGone_)
        return false;
    // Without conditions a chunk is read only when the one before has gone on.
    return Paced_ ? direction.Pacer.MayTake(now) : direction.Pacer.Empty();
}

std::int64_t TRelayLoop::WakeAt(std::int64_t now) const
{
    if (Offline_)
        return TimeoutAt_; // only the line's bell ends it, or the time-out's close
    std::int64_t wakeAt = TLinePacer::Never;
    for (const TDirection* d : {&Up_, &Down_}) {
        if (d->Done)
            continue;
        // A blocked direction waits for its receiver, not for the line; only
        // a reset behind its bytes is owed a wake-up.
        if (!Pending(*d))
            wakeAt = std::min(wakeAt, d->Pacer.NextDue());
        else if (d->ResetAt != TLinePacer::Never)
            wakeAt = std::min(wakeAt, d->ResetAt + std::int64_t{LingerMs} * 1000);
        // The line turns free for a direction whose pieces have all gone on.
        if (Paced_ && d->Pacer.Empty() && !d->ReadEnd && !Pending(*d) && !d->Pacer.MayTake(now))
            wakeAt = std::min(wakeAt, d->Pacer.TakesAt());
    }
    return wakeAt;
}

void TRelayLoop::Read(TDirection& direction)
{
    const bool down = &direction == &Down_;
    const std::int64_t readStart = Now();
    const int maxLength = Paced_ ? static_cast<int>(direction.Pacer.NextPieceSize()) : direction.From.RecvChunkSize;
    int n = 0;
    bool reset = false;
    try {
        n = direction.From.ReadAvailable(Buffer_, maxLength);
    } catch (const ESocketError&) {
        reset = true; // a reset, or a connection that broke: the other side sees it as one
    }
    if (n <= 0) {
        // A client that refused our writes has reset its connection, even
        // when its read shows only the close.
        reset = reset || (!down && ClientLost_);
        if (down && Stream_ != nullptr) {
            // The proxy's targets come and go: it decides whether the client sees it.
            DropToTarget();
            Stream_->TargetClosed(reset);
            return;
        }
        direction.ReadEnd = true;
        if (Stream_ != nullptr)
            Stream_->ClientEnded(reset);
        else if (const std::int64_t due = direction.Pacer.TakeEnd(reset ? Now() : CloseDue(), reset); reset)
            direction.ResetAt = due;
        return;
    }
    const std::string_view bytes(Buffer_.data(), static_cast<std::size_t>(n));
    if (!down && Stream_ != nullptr) {
        Stream_->FromClient(bytes);
        return;
    }
    if (Trace_ != nullptr && Stream_ == nullptr)
        Trace_->Read(down, bytes);
    // A charged transfer sleeps for its line time: the line may have gone offline meanwhile.
    if (!Paced_)
        Follow();
    if (!Paced_ && !Offline_ && direction.Pacer.Empty() && !Pending(direction))
        Pass(direction, bytes, false); // charged by the handler already: straight on, without a copy
    else
        direction.Pacer.Take(std::string(bytes), *direction.Budget, readStart, Now());
    // After the bytes are on their way: an answer that ends the connection
    // closes the client behind them.
    if (down && Stream_ != nullptr)
        Stream_->FromTarget(bytes);
}

void TRelayLoop::ClientGone(bool failed)
{
    // Hung up or reset while not being read. A hang-up while it could still
    // be written to is a reset too: nothing reaches it any more, and what it
    // sent before is read now, so that it still crosses.
    ClientGone_ = true;
    if (!Down_.Done)
        Lost(Down_);
    if (!Up_.ReadEnd) {
        while (!Up_.ReadEnd && !Over_ && !CutOff_)
            Read(Up_);
        return;
    }
    // Its close was read before. Both closes through: nothing more to do; a
    // reset that followed its close is passed on instead of the close.
    if (!failed && !ClientLost_)
        return;
    if (Stream_ != nullptr)
        Stream_->ClientEnded(true);
    else if (!Up_.Done && Up_.ResetAt == TLinePacer::Never)
        Up_.ResetAt = Now();
}

void TRelayLoop::Deliver(TDirection& direction)
{
    if (Over_ || CutOff_)
        return;
    Flush(direction);
    if (direction.Done) {
        while (!direction.Pacer.Empty())
            direction.Pacer.Release(); // nobody takes them any more
        return;
    }
    if (Offline_ || direction.Pacer.Empty())
        return;
    const std::int64_t now = Now();
    // A receiver that takes nothing cannot hold a reset back for long.
    if (Pending(direction) && direction.ResetAt != TLinePacer::Never &&
        now >= direction.ResetAt + std::int64_t{LingerMs} * 1000) {
        ResetAfter(direction);
        return;
    }
    while (!Over_ && !CutOff_ && !direction.Done && !Pending(direction) && direction.Pacer.HasDue(now)) {
        const TDelayLine::TChunk chunk = direction.Pacer.Release();
        if (chunk.End) {
            EndReached(direction, chunk.Reset);
            return;
        }
        Pass(direction, chunk.Bytes, chunk.Own);
    }
}

void TRelayLoop::Pass(TDirection& direction, std::string_view bytes, bool own)
{
    if (&direction == &Up_) {
        ToTarget(bytes);
        return;
    }
    const std::string_view written = ToClient(bytes);
    if (Paced_ && !own && Handler_ != nullptr)
        Handler_->CountDelivered(static_cast<std::int64_t>(written.size()));
}

void TRelayLoop::EndReached(TDirection& direction, bool reset)
{
    if (reset) {
        ResetAfter(direction);
        return;
    }
    direction.CloseToPass = true;
    Flush(direction);
}

bool TRelayLoop::WriteOut(TDirection& direction)
{
    TIdTCPConnection& to = direction.To;
    try {
        while (Pending(direction)) {
            if (!to.IOHandler()->HasSocket()) {
                // The proxy's target is gone: what it did not take is dropped.
                direction.Out.clear();
                direction.OutAt = 0;
                break;
            }
            const bool tail = to.HasUnsent();
            const int k = to.Write(direction.Out.data() + direction.OutAt,
                                   static_cast<int>(direction.Out.size() - direction.OutAt));
            direction.OutAt += static_cast<std::size_t>(k);
            if (Trace_ != nullptr && k > 0)
                Trace_->Written(&direction == &Down_, static_cast<std::size_t>(k));
            if (k == 0 && (!tail || to.HasUnsent()))
                break; // full: the rest waits until the socket has room
        }
    } catch (const ESocketError&) {
        return false;
    }
    if (direction.OutAt == direction.Out.size()) {
        direction.Out.clear(); // keeps its room for the next piece
        direction.OutAt = 0;
    }
    return true;
}

void TRelayLoop::Flush(TDirection& direction)
{
    if (!WriteOut(direction)) {
        Lost(direction);
        return;
    }
    if (Pending(direction))
        return;
    if (&direction == &Down_ && LimitReached_) {
        if (ResetAtLimit_)
            ResetAfter(Down_);
        else
            CutOff();
        return;
    }
    if (&direction == &Up_ && UpLimitReached_) {
        CutOff();
        return;
    }
    if (direction.CloseToPass) {
        direction.CloseToPass = false;
        PassClose(direction);
    }
}

void TRelayLoop::Lost(TDirection& direction)
{
    direction.Out.clear();
    direction.OutAt = 0;
    direction.CloseToPass = false;
    if (&direction == &Down_) {
        ClientLost_ = true;
        Down_.Done = true;
    } else if (Stream_ == nullptr) {
        // The target's own end follows on the way back. The proxy learns of
        // a lost target when it reads it.
        Up_.Done = true;
    }
    if (Up_.Done && Down_.Done)
        Over_ = true;
}

void TRelayLoop::PassClose(TDirection& direction)
{
    if (&direction == &Down_ && LingerAtEnd_) {
        Linger();
        Over_ = true;
        return;
    }
    // A client reset after its close: the target sees a reset too.
    if (&direction == &Up_ && ClientLost_) {
        ResetAfter(direction);
        return;
    }
    if (direction.To.IOHandler()->HasSocket())
        ::shutdown(direction.To.Socket().Fd(), SHUT_WR);
    direction.Done = true;
    if (Up_.Done && Down_.Done)
        Over_ = true;
}

void TRelayLoop::ResetAfter(TDirection& direction)
{
    TIdTCPConnection& to = direction.To;
    if (Trace_ != nullptr)
        Trace_->ResetPassed();
    if (to.IOHandler()->HasSocket()) {
        // A reset drops whatever the system has not delivered: the bytes
        // before it go first, as long as the receiver takes them in time.
        constexpr int Step = 2;
        for (int waited = 0; waited < LingerMs && !Aborted_.load(); waited += Step) {
            if (!WriteOut(direction) || (!Pending(direction) && to.Socket().Unacknowledged() == 0))
                break;
            WaitOn(to.Socket().Fd(), static_cast<short>(Pending(direction) ? POLLOUT : 0), Step);
        }
        to.Socket().Reset();
        to.Disconnect();
    }
    Over_ = true;
}

void TRelayLoop::DropToTarget()
{
    Up_.Out.clear();
    Up_.OutAt = 0;
}

void TRelayLoop::SizeBuffers()
{
    if (!Limited_)
        return;
    // A slow line's receiver that stops reading holds back only what its
    // socket's buffer takes, as a real line's window would.
    const auto size = [](TIdTCPConnection& connection, int& sized) {
        if (!connection.IOHandler()->HasSocket() || connection.Socket().Fd() == sized)
            return;
        connection.Socket().LimitSendBuffer(connection.SendBufferSize);
        sized = connection.Socket().Fd();
    };
    size(Client_, SizedClient_);
    size(Target_, SizedTarget_);
}

std::string_view TRelayLoop::ToClient(std::string_view bytes)
{
    if (CutOff_ || LimitReached_ || Down_.Done)
        return {};
    if (CutAtBytes_ > 0)
        bytes = bytes.substr(0, static_cast<std::size_t>(std::max<std::int64_t>(CutAtBytes_ - ToClient_, 0)));
    Down_.Out.append(bytes);
    ToClient_ += static_cast<std::int64_t>(bytes.size());
    if (CutAtBytes_ > 0 && ToClient_ >= CutAtBytes_) {
        LimitReached_ = true;
        ResetAtLimit_ = CutResets_;
    }
    Flush(Down_);
    return bytes;
}

void TRelayLoop::CutOff()
{
    CutOff_ = true;
    Client_.Disconnect();
}

void TRelayLoop::TimedOut()
{
    // What the client sent meanwhile was never taken: closed with it unread,
    // its socket would send a reset instead of the close.
    std::array<char, 4096> dropped{};
    while (::recv(Client_.Socket().Fd(), dropped.data(), dropped.size(), MSG_DONTWAIT) > 0) {}
    CutOff();
}

void TRelayLoop::Refuse()
{
    Client_.Socket().Reset();
    if (Target_.IOHandler()->HasSocket()) {
        Target_.Socket().Reset();
        Target_.Disconnect();
    }
    CutOff();
}

std::int64_t TRelayLoop::OneWay(const TDirection& direction) const
{
    return Paced_ ? std::int64_t{std::max(direction.Pacer.Shape().LatencyMs, 0)} * 500 : 0;
}

void TRelayLoop::SendToClient(std::string_view bytes)
{
    const std::int64_t now = Now();
    if (!Paced_ && !Offline_ && Down_.Pacer.Empty() && !Pending(Down_)) {
        ToClient(bytes);
        return;
    }
    // Said at the far end, once the request it answers has got there.
    const std::int64_t at = std::max(now, OpensAt_) + OneWay(Up_);
    Down_.Pacer.Take(std::string(bytes), *Down_.Budget, at, at, true);
}

void TRelayLoop::SendToTarget(std::string_view bytes)
{
    if (Up_.Done || !Target_.IOHandler()->HasSocket())
        return;
    if (Trace_ != nullptr)
        Trace_->ToTarget(bytes.size());
    if (!Paced_ && !Offline_ && Up_.Pacer.Empty() && !Pending(Up_)) {
        ToTarget(bytes);
        return;
    }
    const std::int64_t at = std::max(Now(), OpensAt_);
    Up_.Pacer.Take(std::string(bytes), *Up_.Budget, at, at);
}

void TRelayLoop::ToTarget(std::string_view bytes)
{
    if (Up_.Done || UpLimitReached_ || !Target_.IOHandler()->HasSocket())
        return;
    if (UpLimitBytes_ > 0) {
        bytes = bytes.substr(0, static_cast<std::size_t>(std::max<std::int64_t>(UpLimitBytes_ - ToTarget_, 0)));
        UpLimitReached_ = ToTarget_ + static_cast<std::int64_t>(bytes.size()) >= UpLimitBytes_;
    }
    ToTarget_ += static_cast<std::int64_t>(bytes.size());
    Up_.Out.append(bytes);
    Flush(Up_);
}

void TRelayLoop::TargetOpened()
{
    // Its socket's buffer is capped anew, whichever descriptor it got.
    SizedTarget_ = -1;
    // A whole round trip, after the name's lookup.
    OpensAt_ = std::max(Now(), LookedUpAt_) + OneWay(Up_) + OneWay(Down_);
    if (Trace_ != nullptr)
        Trace_->TargetOpens(OpensAt_);
}

void TRelayLoop::LookUp(std::string_view host)
{
    const TLineConditions c = Line_.Live.Figures().Conditions;
    const std::int64_t now = Now();
    LookedUpAt_ = now;
    if (c.DnsMs > 0 && Line_.Live.Lookups().Costs(host, now, std::int64_t{c.DnsTtlS} * 1'000'000))
        LookedUpAt_ = now + std::int64_t{c.DnsMs} * 1000;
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
    LingerAtEnd_ = true;
    if (!Down_.Pacer.Ended())
        Down_.Pacer.TakeEnd(CloseDue());
}

void TRelayLoop::ResetClient()
{
    if (!Down_.Pacer.Ended())
        Down_.ResetAt = Down_.Pacer.TakeEnd(Now(), true);
}

void TRelayLoop::CloseTarget()
{
    if (!Up_.Pacer.Ended())
        Up_.Pacer.TakeEnd(std::max(CloseDue(), OpensAt_));
}

void TRelayLoop::ResetTarget()
{
    // After what was sent to it, over the line.
    if (!Up_.Pacer.Ended())
        Up_.ResetAt = Up_.Pacer.TakeEnd(std::max(Now(), OpensAt_), true);
}

void TRelayLoop::BecomeTunnel()
{
    Stream_ = nullptr;
}

void TRelayLoop::Linger()
{
    ::shutdown(Client_.Socket().Fd(), SHUT_WR);
    const std::int64_t until = Now() + std::int64_t{LingerMs} * 1000;
    try {
        while (Client_.Connected() && !Aborted_.load()) {
            if (Now() >= until)
                break;
            std::array<pollfd, 2> fds{{{Client_.Socket().Fd(), POLLIN, 0}, {StopFd_, POLLIN, 0}}};
            if (Clock_.Poll(fds.data(), static_cast<int>(fds.size()), until) <= 0 || fds[0].revents == 0)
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
