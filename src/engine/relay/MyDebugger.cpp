#include "engine/relay/MyDebugger.h"

#include "engine/http/HostRewrite.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

namespace engine {
namespace {

// Clears a transfer-in-progress flag on every way out of a transfer.
// A paced connection's flags are kept by its relay instead.
class TFlagGuard {
public:
    explicit TFlagGuard(std::atomic<bool>* flag) : Flag_(flag)
    {
        if (Flag_ != nullptr)
            Flag_->store(true, std::memory_order_relaxed);
    }
    ~TFlagGuard()
    {
        if (Flag_ != nullptr)
            Flag_->store(false, std::memory_order_relaxed);
    }
    TFlagGuard(const TFlagGuard&) = delete;
    TFlagGuard& operator=(const TFlagGuard&) = delete;

private:
    std::atomic<bool>* Flag_;
};

// Owed line time below a millisecond waits for the next transfer instead of
// a sleep call of its own.
constexpr std::int64_t MinSleep = 1000;

// Holds the shared line for one transfer, unless there is none to take or
// the handler was called off while it waited.
class TLineHold {
public:
    TLineHold(TSharedLine* line, const std::atomic<bool>& abandon)
        : Line_(line != nullptr && !abandon.load() && line->Acquire(abandon) ? line : nullptr)
    {}
    ~TLineHold()
    {
        if (Line_ != nullptr)
            Line_->Release();
    }
    TLineHold(const TLineHold&) = delete;
    TLineHold& operator=(const TLineHold&) = delete;
    bool Held() const { return Line_ != nullptr; }

private:
    TSharedLine* Line_;
};

} // namespace

TMyDebugger::TMyDebugger(THandlerRegistry& registry, TSharedLine& line, platform::TClock& clock)
    : Registry_(registry), Line_(line), Clock_(clock)
{}

TMyDebugger::~TMyDebugger()
{
    Registry_.Remove(this);
}

TMyDebugger::TCounters TMyDebugger::CopyCounters()
{
    platform::TLock guard(StatsLock_);
    TCounters copy = Counters_;
    if (Pacing_ == TPacing::Charge && !OnSharedLine_) {
        copy.Receiving = Receiving.load(std::memory_order_relaxed);
        copy.Sending = Sending.load(std::memory_order_relaxed);
        return copy;
    }
    // Over about the last second, as the statistics' formula divides it.
    const std::int64_t now = ReadClock();
    const TRateMeter::TReading received = Received_.Read(now);
    const TRateMeter::TReading sent = Sent_.Read(now);
    copy.LastRecvBytes = static_cast<std::int32_t>(received.Bytes);
    copy.LastRecvTime = received.SpanMs;
    copy.Receiving = received.Bytes > 0;
    copy.LastSendBytes = static_cast<std::int32_t>(sent.Bytes);
    copy.LastSendTime = sent.SpanMs;
    copy.Sending = sent.Bytes > 0;
    return copy;
}

void TMyDebugger::SetPacing(TPacing pacing)
{
    platform::TLock guard(StatsLock_);
    Pacing_ = pacing;
}

void TMyDebugger::CountDelivered(std::int64_t bytes)
{
    RecvDelay.store(0, std::memory_order_relaxed);
    const std::int64_t now = ReadClock();
    platform::TLock guard(StatsLock_);
    Counters_.TotalReceived += bytes;
    Received_.Add(bytes, now);
}

void TMyDebugger::Abort()
{
    {
        platform::TLock guard(WakeLock_);
        Aborted_.store(true);
    }
    Woken_.notify_all();
    Line_.Wake();
}

int TMyDebugger::ReadChunk(char* buffer, int maxLength)
{
    // Counted once it has left the line towards the client.
    if (Pacing() == TPacing::Line) {
        const int r = TIdIOHandlerSocket::ReadChunk(buffer, maxLength);
        if (FixHostHeader && HeaderFixed_) {
            RequestBuffer_.clear();
            HeaderFixed_ = false;
        }
        return r;
    }
    const std::int64_t waitStart = ReadClock();
    const TLineHold line(SingleLine ? &Line_ : nullptr, Aborted_);
    const std::int64_t wait = ReadClock() - waitStart;
    TFlagGuard receiving(&Receiving);

    const std::int64_t callStart = Clock_.NowMicroseconds();
    RecvStart_ = ReadClock();
    const int r = TIdIOHandlerSocket::ReadChunk(buffer, maxLength);
    const std::int64_t callEnd = Clock_.NowMicroseconds();
    const std::int64_t duration = ReadClock() - RecvStart_;

    // The server has answered: the client's next request gets its own rewrite.
    if (FixHostHeader && HeaderFixed_) {
        RequestBuffer_.clear();
        HeaderFixed_ = false;
    }

    const std::int32_t n = std::max(r, 0);
    std::int64_t delay = 0;
    if (BytesPerSecond >= 1) {
        // The default rounding mode rounds halves to the even neighbour.
        const auto expected = static_cast<std::int64_t>(std::nearbyint(n * 1000.0 / BytesPerSecond));
        delay = expected - duration;
    }
    RecvDelay.store(delay, std::memory_order_relaxed);
    {
        platform::TLock guard(StatsLock_);
        Counters_.LastRecvTime = duration + delay + wait;
        Counters_.LastRecvBytes = n;
        Counters_.TotalReceived += n;
        OnSharedLine_ = SingleLine && BytesPerSecond >= 1;
    }
    if (BytesPerSecond >= 1)
        Throttle(line.Held(), n, callStart, callEnd, true);
    return r;
}

int TMyDebugger::WriteChunk(const char* buffer, int length)
{
    const char* data = buffer;
    int count = length;
    bool heldRequest = false;
    // What is left of a rewritten request goes first; the caller's bytes wait for it.
    const bool tail = !Unsent_.empty();
    if (tail) {
        data = Unsent_.data();
        count = static_cast<int>(Unsent_.size());
    } else if (FixHostHeader && !HeaderFixed_) {
        if (RequestPreamble(buffer, length) == TPreamble::Hold)
            return length;
        heldRequest = true;
        data = RequestBuffer_.data();
        count = static_cast<int>(RequestBuffer_.size());
    }

    const bool charged = Pacing() == TPacing::Charge;
    const std::int64_t waitStart = ReadClock();
    const TLineHold line(SingleLine && charged ? &Line_ : nullptr, Aborted_);
    const std::int64_t wait = ReadClock() - waitStart;
    TFlagGuard sending(charged ? &Sending : nullptr);

    const std::int64_t callStart = Clock_.NowMicroseconds();
    SendStart_ = ReadClock();
    int sent = 0;
    int failure = 0;
    bool full = false; // the socket takes no more now: the rest is offered again once it has room
    while (sent < count) {
        errno = 0;
        const int k = TIdIOHandlerSocket::WriteChunk(data + sent, count - sent);
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            full = true;
            break;
        }
        if (k <= 0) {
            failure = k;
            break;
        }
        sent += k;
    }
    const std::int64_t callEnd = Clock_.NowMicroseconds();
    const std::int64_t duration = ReadClock() - SendStart_;
    // Taken of the caller's bytes: all of a rewritten request (its rest waits
    // here), none while an earlier rest went out, else what the socket took.
    int taken = full ? sent : length;
    if (tail) {
        Unsent_.erase(0, static_cast<std::size_t>(sent));
        taken = 0;
    } else if (heldRequest) {
        if (failure == 0)
            Unsent_.assign(RequestBuffer_, static_cast<std::size_t>(sent));
        taken = length;
        RequestBuffer_.clear(); // sent, waiting here, or failed: nothing is held any more
    }
    if (sent == 0 && failure == 0)
        return taken; // nothing moved: no transfer to count or charge

    if (!charged) {
        SendDelay.store(0, std::memory_order_relaxed);
        platform::TLock guard(StatsLock_);
        Counters_.TotalSent += sent;
        Sent_.Add(sent, SendStart_);
        return failure != 0 ? failure : taken;
    }
    std::int64_t delay = 0;
    if (BytesPerSecond >= 1)
        delay = std::int64_t{sent} * 1000 / BytesPerSecond - duration;
    SendDelay.store(delay, std::memory_order_relaxed);
    {
        platform::TLock guard(StatsLock_);
        Counters_.LastSendTime = duration + delay + wait;
        Counters_.LastSendBytes = sent;
        Counters_.TotalSent += sent;
        OnSharedLine_ = SingleLine && BytesPerSecond >= 1;
    }
    if (BytesPerSecond >= 1)
        Throttle(line.Held(), sent, callStart, callEnd, false);
    return failure != 0 ? failure : taken;
}

void TMyDebugger::Throttle(bool onSharedLine, std::int64_t bytes, std::int64_t callStart, std::int64_t callEnd,
                           bool received)
{
    // Called off: neither the shared line's clock (not held) nor a sleep.
    if (Aborted_.load() || (SingleLine && !onSharedLine))
        return;
    TLineBudget& line = SingleLine ? Line_.Budget() : OwnLine_;
    const std::int64_t through = line.Book(bytes, BytesPerSecond, callStart, callEnd);
    if (SingleLine) {
        // The bytes' own stretch of the line: the line may have been booked ahead of the call.
        const std::int64_t lineTime = bytes * 1'000'000 / BytesPerSecond;
        platform::TLock guard(StatsLock_);
        (received ? Received_ : Sent_).AddOver(bytes, std::max(callStart, through - lineTime) / 1000, through / 1000);
    }
    if (through - Clock_.NowMicroseconds() >= MinSleep)
        SleepUntil(through);
}

void TMyDebugger::SleepUntil(std::int64_t wakeAt)
{
    const std::int64_t us = wakeAt - Clock_.NowMicroseconds();
    platform::TUniqueLock lock(WakeLock_);
    Clock_.SleepUnlessWoken(us, Woken_, lock, [this] { return Aborted_.load(); });
}

TMyDebugger::TPreamble TMyDebugger::RequestPreamble(const char* buffer, int length)
{
    const std::size_t searchFrom = RequestBuffer_.size() >= 3 ? RequestBuffer_.size() - 3 : 0;
    RequestBuffer_.append(buffer, static_cast<std::size_t>(length));
    if (RequestBuffer_.size() > HttpDecisionLength && !StartsWithHttpMethod(RequestBuffer_)) {
        FixHostHeader = false;
        return TPreamble::Send;
    }
    if (RequestBuffer_.find("\r\n\r\n", searchFrom) != std::string::npos) {
        ReplaceHeaderValue(RequestBuffer_, "Host", MappedTarget);
        HeaderFixed_ = true;
        return TPreamble::Send;
    }
    if (RequestBuffer_.size() > MaxHeldRequest) {
        // Too long to hold: this request goes as it is, the rest of it too,
        // and the next one, after the server's answer, is rewritten again.
        HeaderFixed_ = true;
        return TPreamble::Send;
    }
    return TPreamble::Hold;
}

} // namespace engine
