#pragma once

#include "engine/HandlerRegistry.h"
#include "engine/IdIOHandlerSocket.h"
#include "engine/Line.h"
#include "engine/LineClock.h"
#include "platform/Clock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace engine {

class TIdMappedPortThread;

// The I/O handler of one outbound connection that makes it behave like a slow
// line: after each transfer it sleeps until the bytes are through the line at
// BytesPerSecond. With SingleLine every transfer of every connection, sleep
// included, holds the one shared line, and all of them book their bytes on
// its clock. It also rewrites the Host header of HTTP requests.
//
// Locks, in the order they may be taken: the shared line (a whole transfer),
// then StatsLock (only around the counter update). WakeLock_ is taken alone.
// The destructor takes only the handler registry's lock.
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

    TMyDebugger(THandlerRegistry& registry, TLine& line, platform::TClock& clock = platform::SystemClock());
    ~TMyDebugger() override;

    int ReadChunk(char* buffer, int maxLength) override;
    int WriteChunk(const char* buffer, int length) override;
    // From any thread: a transfer under way stops waiting for the line and
    // cuts its sleep short, and later ones neither wait nor sleep.
    void Abort() override;

    // Milliseconds of the steady clock, rounded to the nearest one.
    std::int64_t ReadClock() const { return Clock_.NowMilliseconds(); }

    TCounters CopyCounters();
    // Paced: the target's bytes have left the delay line towards the client,
    // counted and timed as a receive of them would be.
    void CountReceived(std::int32_t bytes, std::int32_t bytesPerSecond, std::int64_t durationMs);
    // The current request has been rewritten and sent (or passed unchanged);
    // the rest passes as it is until the server answers.
    bool HeaderFixed() const { return HeaderFixed_; }

    // Settings, set by the connect handler before the first transfer.
    std::int32_t BytesPerSecond = 0;
    bool SingleLine = false;
    // Cleared by the worker for good when the traffic is not HTTP.
    bool FixHostHeader = false;
    std::string MappedTarget;
    // The connection's delay lines pace it and count what the client
    // receives (line conditions): transfers here neither take the shared
    // line nor sleep, and BytesPerSecond is the upload's rate.
    bool Paced = false;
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
    void Throttle(bool onSharedLine, std::int64_t bytes, std::int64_t callStart, std::int64_t callEnd);
    void SleepUntil(std::int64_t wakeAt);

    THandlerRegistry& Registry_;
    TLine& Line_;
    platform::TClock& Clock_;

    std::mutex StatsLock_;
    TCounters Counters_;

    std::atomic<bool> Aborted_{false};
    std::mutex WakeLock_;
    std::condition_variable Woken_;

    // Used by the worker alone.
    std::int64_t RecvStart_ = 0;
    std::int64_t SendStart_ = 0;
    std::string RequestBuffer_;
    bool HeaderFixed_ = false;
    TLineClock OwnLine_; // the connection's line when it has one of its own
};

} // namespace engine
