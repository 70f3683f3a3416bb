#pragma once

#include "engine/line/LineBudget.h"
#include "engine/line/RateMeter.h"
#include "engine/line/SharedLine.h"
#include "engine/net/IdIOHandlerSocket.h"
#include "engine/relay/HandlerRegistry.h"
#include "platform/Clock.h"
#include "platform/Mutex.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <string>

namespace engine {

class TIdMappedPortThread;

// The I/O handler of one outbound connection that makes it behave like a slow
// line: after each transfer it sleeps until the bytes are through the line at
// BytesPerSecond. With SingleLine every transfer of every connection, sleep
// included, holds the one shared line, and all of them book their bytes on
// its clock. It also rewrites the Host header of HTTP requests.
//
// With line conditions in force the relay loop paces the connection piece
// by piece instead (TPacing::Line): the handler then neither sleeps nor
// takes the line, and counts what leaves the line towards either side.
//
// Locks, in the order they may be taken: the shared line (a whole transfer),
// then StatsLock (only around the counter update). WakeLock_ is taken alone.
// The destructor takes only the handler registry's lock. The shared line is
// no capability to the analysis (it is re-entrant, and taking it can be
// called off), so that order stays in prose; the locks below are checked.
class TMyDebugger : public TIdIOHandlerSocket {
public:
    // What the statistics copy under StatsLock.
    struct TCounters {
        std::int64_t TotalReceived = 0;
        std::int64_t TotalSent = 0;
        std::int32_t LastRecvBytes = 0;
        std::int64_t LastRecvTime = 0;
        std::int32_t LastSendBytes = 0;
        std::int64_t LastSendTime = 0;
        bool Receiving = false;
        bool Sending = false;
    };

    // Who charges the connection's line time.
    enum class TPacing {
        Charge, // each transfer, by a sleep after it
        Line,   // the relay loop, piece by piece; transfers here only count
    };

    TMyDebugger(THandlerRegistry& registry, TSharedLine& line, platform::TClock& clock = platform::SystemClock());
    ~TMyDebugger() override;

    int ReadChunk(char* buffer, int maxLength) override;
    // Sends what the socket takes at once and charges that: the count of the
    // caller's bytes taken (all of them when held for the rewrite).
    int WriteChunk(const char* buffer, int length) override;
    bool HasUnsent() const override { return !Unsent_.empty(); }
    // From any thread: a transfer under way stops waiting for the line and
    // cuts its sleep short, and later ones neither wait nor sleep.
    void Abort() override EXCLUDES(WakeLock_);

    // Milliseconds of the steady clock, rounded to the nearest one.
    std::int64_t ReadClock() const { return Clock_.NowMilliseconds(); }

    // With TPacing::Line the last figures are those of about the last
    // second: what the client really got, and what the target got.
    TCounters CopyCounters() EXCLUDES(StatsLock_);
    // Line pacing: the target's bytes have left the line towards the client.
    void CountDelivered(std::int64_t bytes) EXCLUDES(StatsLock_);
    // Set by the worker only, which also reads it without the lock; the
    // statistics see the change with their next copy.
    void SetPacing(TPacing pacing) EXCLUDES(StatsLock_);
    // The worker's own look: as the only writer it needs no lock to read.
    TPacing Pacing() const NO_THREAD_SAFETY_ANALYSIS { return Pacing_; }
    // The current request has been rewritten and sent (or passed unchanged);
    // the rest passes as it is until the server answers.
    bool HeaderFixed() const { return HeaderFixed_; }

    // Settings, set by the connect handler before the first transfer.
    std::int32_t BytesPerSecond = 0;
    bool SingleLine = false;
    // Cleared by the worker for good when the traffic is not HTTP.
    bool FixHostHeader = false;
    std::string MappedTarget;
    TIdMappedPortThread* PeerThread = nullptr;

    // Written by the worker without a lock; read whole by the cell colours.
    std::atomic<std::int64_t> SendDelay{0};
    std::atomic<std::int64_t> RecvDelay{0};
    std::atomic<bool> Sending{false};
    std::atomic<bool> Receiving{false};

    // A request that looks like HTTP but has not completed its header block
    // within this many bytes is sent as it is, without a rewrite.
    static constexpr std::size_t MaxHeldRequest = 64 * 1024;

private:
    enum class TPreamble { Hold, Send };
    TPreamble RequestPreamble(const char* buffer, int length);
    // received: the bytes came from the target (else they went to it).
    void Throttle(bool onSharedLine, std::int64_t bytes, std::int64_t callStart, std::int64_t callEnd, bool received)
        EXCLUDES(StatsLock_);
    void SleepUntil(std::int64_t wakeAt) EXCLUDES(WakeLock_);

    THandlerRegistry& Registry_;
    TSharedLine& Line_;
    platform::TClock& Clock_;

    platform::TMutex StatsLock_;
    TCounters Counters_ GUARDED_BY(StatsLock_);
    // With TPacing::Line the meters give the statistics their last figures.
    TPacing Pacing_ GUARDED_BY(StatsLock_) = TPacing::Charge;
    TRateMeter Received_ GUARDED_BY(StatsLock_);
    TRateMeter Sent_ GUARDED_BY(StatsLock_);
    // Charged on the single line: a transfer's own figures would count the
    // other connections' turns on the line against it (and show nothing
    // while it waits), so the meters give its last figures too.
    bool OnSharedLine_ GUARDED_BY(StatsLock_) = false;

    // Set under WakeLock_, so that a sleep that has just looked at it cannot
    // miss the wake-up; read without it.
    std::atomic<bool> Aborted_{false};
    platform::TMutex WakeLock_;
    std::condition_variable Woken_;

    // Used by the worker alone.
    std::int64_t RecvStart_ = 0;
    std::int64_t SendStart_ = 0;
    std::string RequestBuffer_;
    std::string Unsent_; // the rest of a rewritten request that the socket had no room for
    bool HeaderFixed_ = false;
    TLineBudget OwnLine_; // the connection's line when it has one of its own
};

} // namespace engine
