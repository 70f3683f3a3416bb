#pragma once

#include "engine/HandlerRegistry.h"
#include "engine/IdIOHandlerSocket.h"
#include "platform/Clock.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace engine {

class TIdMappedPortThread;

// The I/O handler of one outbound connection that makes it behave like a slow
// line: after each transfer it sleeps for as long as the bytes would have
// taken at BytesPerSecond, less what the socket call already used. With
// SingleLine every transfer of every connection, sleep included, runs under
// the one LineLock. It also rewrites the Host header of HTTP requests.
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

    TMyDebugger(THandlerRegistry& registry, std::recursive_mutex& lineLock,
                platform::TClock& clock = platform::SystemClock());
    ~TMyDebugger() override;

    int ReadChunk(char* buffer, int maxLength) override;
    int WriteChunk(const char* buffer, int length) override;

    // Milliseconds of the steady clock, rounded to the nearest one.
    std::int64_t ReadClock() const { return Clock_.NowMilliseconds(); }

    TCounters CopyCounters();

    // Settings, set by the connect handler before the first transfer.
    std::int32_t BytesPerSecond = 0;
    bool SingleLine = false;
    bool FixHostHeader = false;
    std::string MappedTarget;
    TIdMappedPortThread* PeerThread = nullptr;

    // Written by the worker without a lock; read whole by the cell colours.
    std::atomic<std::int64_t> SendDelay{0};
    std::atomic<std::int64_t> RecvDelay{0};
    std::atomic<bool> Sending{false};
    std::atomic<bool> Receiving{false};

    // Worker only.
    std::int64_t RecvStart = 0;
    std::int64_t SendStart = 0;
    std::string RequestBuffer;
    bool HeaderFixed = false;

    // A request that looks like HTTP but has not completed its header block
    // within this many bytes is sent as it is and no longer rewritten.
    static constexpr std::size_t MaxHeldRequest = 64 * 1024;

private:
    enum class TPreamble { Hold, Send };
    TPreamble RequestPreamble(const char* buffer, int length);
    void Throttle(std::int64_t bytes, std::int64_t callStart, std::int64_t callEnd);

    THandlerRegistry& Registry_;
    std::recursive_mutex& LineLock_;
    platform::TClock& Clock_;

    std::mutex StatsLock;
    TCounters Counters_;

    // Microseconds of line time owed (positive) or overslept (negative). The
    // per-transfer delay is whole milliseconds, which at high speeds is a
    // large fraction of one chunk; carrying the remainder keeps the long-run
    // average at the line speed.
    std::int64_t LineDebt_ = 0;
    std::int64_t LastTransferEnd_ = 0;
};

} // namespace engine
