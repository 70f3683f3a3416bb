#include "engine/MyDebugger.h"

#include "engine/HostRewrite.h"

#include <algorithm>
#include <cmath>

namespace engine {
namespace {

// Clears a transfer-in-progress flag on every way out of a transfer.
class TFlagGuard {
public:
    explicit TFlagGuard(std::atomic<bool>& flag) : Flag_(flag) { Flag_.store(true, std::memory_order_relaxed); }
    ~TFlagGuard() { Flag_.store(false, std::memory_order_relaxed); }
    TFlagGuard(const TFlagGuard&) = delete;
    TFlagGuard& operator=(const TFlagGuard&) = delete;

private:
    std::atomic<bool>& Flag_;
};

// Time in which the line was not used (a slow real network, an idle client)
// may be made up by later transfers only this far, so that a pause does not
// turn into a burst above the line speed.
constexpr std::int64_t MaxNetworkCredit = 2000;
// Our own oversleeps (a late wake-up on a busy machine) are made up in full,
// up to this much.
constexpr std::int64_t MaxSleepCredit = 50000;
// Debts below a millisecond wait for the next transfer instead of a sleep call.
constexpr std::int64_t MinSleep = 1000;

} // namespace

TMyDebugger::TMyDebugger(THandlerRegistry& registry, std::recursive_mutex& lineLock, platform::TClock& clock)
    : Registry_(registry), LineLock_(lineLock), Clock_(clock)
{
}

TMyDebugger::~TMyDebugger()
{
    Registry_.Remove(this);
}

TMyDebugger::TCounters TMyDebugger::CopyCounters()
{
    std::lock_guard guard(StatsLock);
    TCounters copy = Counters_;
    copy.Receiving = Receiving.load(std::memory_order_relaxed);
    copy.Sending = Sending.load(std::memory_order_relaxed);
    return copy;
}

int TMyDebugger::ReadChunk(char* buffer, int maxLength)
{
    const std::int64_t waitStart = ReadClock();
    std::unique_lock line(LineLock_, std::defer_lock);
    if (SingleLine)
        line.lock();
    const std::int64_t wait = ReadClock() - waitStart;
    TFlagGuard receiving(Receiving);

    const std::int64_t callStart = Clock_.NowMicroseconds();
    RecvStart = ReadClock();
    const int r = TIdIOHandlerSocket::ReadChunk(buffer, maxLength);
    const std::int64_t callEnd = Clock_.NowMicroseconds();
    const std::int64_t duration = ReadClock() - RecvStart;

    // The server has answered: the client's next request gets its own rewrite.
    if (FixHostHeader && HeaderFixed) {
        RequestBuffer.clear();
        HeaderFixed = false;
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
        std::lock_guard guard(StatsLock);
        Counters_.LastRecvTime = duration + delay + wait;
        Counters_.LastRecvBytes = n;
        Counters_.TotalReceived += n;
    }
    if (BytesPerSecond >= 1)
        Throttle(n, callStart, callEnd);
    return r;
}

int TMyDebugger::WriteChunk(const char* buffer, int length)
{
    const char* data = buffer;
    int count = length;
    bool heldRequest = false;
    if (FixHostHeader && !HeaderFixed) {
        if (RequestPreamble(buffer, length) == TPreamble::Hold)
            return length;
        heldRequest = true;
        data = RequestBuffer.data();
        count = static_cast<int>(RequestBuffer.size());
    }

    const std::int64_t waitStart = ReadClock();
    std::unique_lock line(LineLock_, std::defer_lock);
    if (SingleLine)
        line.lock();
    const std::int64_t wait = ReadClock() - waitStart;
    TFlagGuard sending(Sending);

    const std::int64_t callStart = Clock_.NowMicroseconds();
    SendStart = ReadClock();
    int sent = 0;
    int failure = 0;
    while (sent < count) {
        const int k = TIdIOHandlerSocket::WriteChunk(data + sent, count - sent);
        if (k <= 0) {
            failure = k;
            break;
        }
        sent += k;
    }
    const std::int64_t callEnd = Clock_.NowMicroseconds();
    const std::int64_t duration = ReadClock() - SendStart;
    if (heldRequest)
        RequestBuffer.clear(); // sent or failed: nothing is held any more

    std::int64_t delay = 0;
    if (BytesPerSecond >= 1)
        delay = std::int64_t{sent} * 1000 / BytesPerSecond - duration;
    SendDelay.store(delay, std::memory_order_relaxed);
    {
        std::lock_guard guard(StatsLock);
        Counters_.LastSendTime = duration + delay + wait;
        Counters_.LastSendBytes = sent;
        Counters_.TotalSent += sent;
    }
    if (BytesPerSecond >= 1)
        Throttle(sent, callStart, callEnd);
    return failure != 0 ? failure : length;
}

void TMyDebugger::Throttle(std::int64_t bytes, std::int64_t callStart, std::int64_t callEnd)
{
    // The time since the previous transfer ended counts against what is
    // owed: the socket call, and the relay's own work between two transfers,
    // which at high speeds is a noticeable part of a chunk's time. An idle
    // line earns no more than a little credit, though.
    const std::int64_t elapsed = LastTransferEnd_ != 0 ? callEnd - LastTransferEnd_ : callEnd - callStart;
    const std::int64_t floor = std::min<std::int64_t>(LineDebt_, 0) - MaxNetworkCredit;
    LineDebt_ = std::max(LineDebt_ - elapsed, floor) + bytes * 1000000 / BytesPerSecond;
    if (LineDebt_ >= MinSleep) {
        const std::int64_t sleepStart = Clock_.NowMicroseconds();
        Clock_.SleepMicroseconds(LineDebt_);
        LineDebt_ -= Clock_.NowMicroseconds() - sleepStart;
        LineDebt_ = std::max(LineDebt_, -MaxSleepCredit);
    }
    LastTransferEnd_ = Clock_.NowMicroseconds();
}

TMyDebugger::TPreamble TMyDebugger::RequestPreamble(const char* buffer, int length)
{
    const std::size_t searchFrom = RequestBuffer.size() >= 3 ? RequestBuffer.size() - 3 : 0;
    RequestBuffer.append(buffer, static_cast<std::size_t>(length));
    if (RequestBuffer.size() > HttpDecisionLength && !StartsWithHttpMethod(RequestBuffer)) {
        FixHostHeader = false;
        return TPreamble::Send;
    }
    if (RequestBuffer.find("\r\n\r\n", searchFrom) != std::string::npos) {
        ReplaceHeaderValue(RequestBuffer, "Host", MappedTarget);
        HeaderFixed = true;
        return TPreamble::Send;
    }
    if (RequestBuffer.size() > MaxHeldRequest) {
        FixHostHeader = false;
        return TPreamble::Send;
    }
    return TPreamble::Hold;
}

} // namespace engine
