#include "engine/PacedRelay.h"

#include "engine/MyDebugger.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <random>

namespace engine {
namespace {

TLineBudget& LineOf(TLineBudget* shared, TLineBudget& own)
{
    return shared != nullptr ? *shared : own;
}

std::uint32_t SeedOf(const TPacing& pacing)
{
    return pacing.Seed != 0 ? pacing.Seed : std::random_device{}();
}

TDelayLine DelayFor(const TPacing& pacing, std::int32_t bytesPerSecond, const TIdTCPConnection& from,
                    std::uint32_t seed)
{
    const TLineConditions& c = pacing.Conditions;
    const std::size_t capacity =
        TDelayLine::CapacityFor(bytesPerSecond, c.LatencyMs, c.JitterMs, static_cast<std::size_t>(from.RecvChunkSize));
    return TDelayLine(std::int64_t{c.LatencyMs} * 500, std::int64_t{c.JitterMs} * 1000, capacity, seed);
}

} // namespace

// A timer that a poll can wait on: unlike a poll's own time-out, which the
// system may let run late by a thousandth, it wakes within the thread's
// small timer slack, and a delay line's timing depends on that.
class TPacedRelay::TWakeTimer {
public:
    TWakeTimer() : Fd_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {}
    ~TWakeTimer()
    {
        if (Fd_ >= 0)
            ::close(Fd_);
    }
    TWakeTimer(const TWakeTimer&) = delete;
    TWakeTimer& operator=(const TWakeTimer&) = delete;
    int Fd() const { return Fd_; }
    // Rings in us microseconds (at once for none); never, for Never.
    void Set(std::int64_t us)
    {
        itimerspec when{};
        if (us != Never) {
            us = std::max<std::int64_t>(us, 1);
            when.it_value = {static_cast<time_t>(us / 1'000'000), static_cast<long>(us % 1'000'000) * 1000};
        }
        ::timerfd_settime(Fd_, 0, &when, nullptr);
    }
    void Clear()
    {
        std::uint64_t rings = 0;
        [[maybe_unused]] const auto ignored = ::read(Fd_, &rings, sizeof rings);
    }

private:
    int Fd_;
};

TPacedRelay::TPacedRelay(TIdTCPConnection& local, TIdTCPClient& outbound, const TPacing& pacing,
                         const std::atomic<bool>& aborted, platform::TClock& clock)
    : Local_(local),
      Outbound_(outbound),
      Pacing_(pacing),
      Aborted_(aborted),
      Clock_(clock),
      Handler_(dynamic_cast<TMyDebugger*>(outbound.IOHandler())),
      Up_{local, outbound, pacing.OneLine() ? LineOf(pacing.SharedDown, OwnDown_) : LineOf(pacing.SharedUp, OwnUp_),
          pacing.UpBytesPerSecond, DelayFor(pacing, pacing.UpBytesPerSecond, local, SeedOf(pacing))},
      Down_{outbound, local, LineOf(pacing.SharedDown, OwnDown_), pacing.DownBytesPerSecond,
            DelayFor(pacing, pacing.DownBytesPerSecond, outbound, SeedOf(pacing) + 1)},
      Timer_(std::make_unique<TWakeTimer>())
{}

TPacedRelay::~TPacedRelay() = default;

bool TPacedRelay::Stopped() const
{
    // The local connection is down without its close having been read: the
    // relay is being stopped, or a transfer failed.
    return Aborted_.load() || (!Local_.Connected() && !Up_.Ended);
}

void TPacedRelay::PollUntil(std::array<pollfd, 3>& fds, std::int64_t wakeAt)
{
    Timer_->Set(wakeAt == Never ? Never : wakeAt - Clock_.NowMicroseconds());
    fds[2] = {Timer_->Fd(), POLLIN, 0};
    // Interrupted waits simply return to the loop.
    if (::poll(fds.data(), fds.size(), -1) > 0 && fds[2].revents != 0)
        Timer_->Clear();
}

bool TPacedRelay::WaitFor(std::int64_t us)
{
    const std::int64_t until = Clock_.NowMicroseconds() + us;
    while (!Stopped() && Clock_.NowMicroseconds() < until) {
        // No events asked for: only the stop's shutdown (a hang-up) wakes it early.
        std::array<pollfd, 3> fds{{{Local_.Socket().Fd(), 0, 0}, {-1, 0, 0}, {}}};
        PollUntil(fds, until);
        if ((fds[0].revents & (POLLHUP | POLLERR)) != 0)
            return false;
    }
    return !Stopped();
}

void TPacedRelay::Run()
{
    try {
        if (!WaitFor(std::int64_t{Pacing_.Conditions.LatencyMs} * 1000))
            return;
        while (!Stopped()) {
            const std::int64_t now = Clock_.NowMicroseconds();
            if (!Deliver(Up_, now) || !Deliver(Down_, now)) {
                Local_.Disconnect();
                return;
            }
            ShowUnderWay();
            const std::int64_t later = Clock_.NowMicroseconds();
            const bool readUp = MayRead(Up_, later);
            const bool readDown = MayRead(Down_, later);
            std::int64_t wakeAt = Never;
            for (const TDirection* d : {&Up_, &Down_}) {
                if (!d->Delay.Empty())
                    wakeAt = std::min(wakeAt, d->Delay.NextDue());
                if (!d->Ended && d->ReadyAt > later)
                    wakeAt = std::min(wakeAt, d->ReadyAt);
            }
            // The local socket is always watched, so that a stop (a shutdown)
            // or the client's reset ends the wait; the target's only while it
            // may be read, so that its hang-up cannot keep the loop busy.
            std::array<pollfd, 3> fds{{{Local_.Socket().Fd(), static_cast<short>(readUp ? POLLIN : 0), 0},
                                       {readDown ? Outbound_.Socket().Fd() : -1, POLLIN, 0},
                                       {}}};
            PollUntil(fds, wakeAt);
            if (!readUp && (fds[0].revents & (POLLHUP | POLLERR)) != 0) {
                Local_.Disconnect();
                return;
            }
            if (readUp && fds[0].revents != 0)
                Read(Up_);
            if (readDown && fds[1].revents != 0)
                Read(Down_);
        }
    } catch (const std::exception&) {
        Local_.Disconnect();
    }
}

bool TPacedRelay::MayRead(const TDirection& direction, std::int64_t now) const
{
    return !direction.Ended && now >= direction.ReadyAt &&
           direction.Delay.HasRoomFor(static_cast<std::size_t>(direction.From.RecvChunkSize));
}

void TPacedRelay::Read(TDirection& direction)
{
    const std::int64_t callStart = Clock_.NowMicroseconds();
    const int n = direction.From.ReadAvailable(Buffer_);
    const std::int64_t callEnd = Clock_.NowMicroseconds();
    if (n <= 0) {
        direction.Ended = true;
        direction.Delay.PushEnd(std::max(callEnd, direction.ReadyAt));
        return;
    }
    std::int64_t through = callEnd;
    if (direction.BytesPerSecond >= 1)
        through = direction.Line.Book(n, direction.BytesPerSecond, callStart, callEnd);
    direction.ReadyAt = through;
    direction.Delay.Push(std::string(Buffer_.data(), static_cast<std::size_t>(n)), through);
}

bool TPacedRelay::Deliver(TDirection& direction, std::int64_t now)
{
    while (direction.Delay.HasDue(now)) {
        TDelayLine::TChunk chunk = direction.Delay.Pop();
        if (chunk.End)
            return false;
        const int n = static_cast<int>(chunk.Bytes.size());
        const std::int64_t writeStart = Clock_.NowMilliseconds();
        direction.To.WriteAll(chunk.Bytes.data(), n);
        // The client's bytes were counted by the handler as they went out.
        if (&direction == &Down_ && Handler_ != nullptr)
            Handler_->CountReceived(n, direction.BytesPerSecond, Clock_.NowMilliseconds() - writeStart);
    }
    return true;
}

void TPacedRelay::ShowUnderWay()
{
    if (Handler_ == nullptr)
        return;
    Handler_->Receiving.store(!Down_.Delay.Empty(), std::memory_order_relaxed);
    Handler_->Sending.store(!Up_.Delay.Empty(), std::memory_order_relaxed);
}

} // namespace engine
