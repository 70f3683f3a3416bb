#pragma once

#include "engine/DelayLine.h"
#include "engine/IdTCPConnection.h"
#include "engine/LineBudget.h"
#include "engine/LineConditions.h"
#include "platform/Clock.h"

#include <poll.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace engine {

class TMyDebugger;

// How one connection's line behaves when conditions beyond the speed are in
// force; set by the connect handler before the relay starts.
struct TPacing {
    TLineConditions Conditions;
    std::int32_t DownBytesPerSecond = 0; // target to client; below 1: unlimited
    std::int32_t UpBytesPerSecond = 0;   // client to target
    // The line all connections share per direction, or none: a line of the
    // connection's own. With one line both may be the same.
    TLineBudget* SharedDown = nullptr;
    TLineBudget* SharedUp = nullptr;
    // The jitter's random sequence; 0 picks one.
    std::uint32_t Seed = 0;

    bool InForce() const { return Conditions.InForce(); }
    // Both directions book on one budget, as a half-duplex line.
    bool OneLine() const { return !Conditions.UpBytesPerSecond.has_value(); }
};

// Relays one client and its target over a line with a delay: each direction
// reads when its line is free and its delay line has room, books the bytes
// on its line, and writes them on the other side once they are due. Nobody
// sleeps while data travels, so the delay does not lower the throughput,
// and both directions move at the same time at their own rates.
class TPacedRelay {
public:
    static constexpr std::int64_t Never = std::numeric_limits<std::int64_t>::max();

    TPacedRelay(TIdTCPConnection& local, TIdTCPClient& outbound, const TPacing& pacing,
                const std::atomic<bool>& aborted, platform::TClock& clock = platform::SystemClock());
    ~TPacedRelay();
    TPacedRelay(const TPacedRelay&) = delete;
    TPacedRelay& operator=(const TPacedRelay&) = delete;

    // Opening the connection costs one round trip, then the pair is relayed
    // until either side's close has come through, an error, or an abort.
    void Run();

private:
    struct TDirection {
        TIdTCPConnection& From;
        TIdTCPConnection& To;
        TLineBudget& Line;
        std::int32_t BytesPerSecond;
        TDelayLine Delay;
        std::int64_t ReadyAt = 0; // its line is free for the next read
        bool Ended = false;       // the sender's close has been read
    };

    class TWakeTimer;
    // Waits for the sockets until wakeAt (microseconds of the clock; Never: no time limit).
    void PollUntil(std::array<pollfd, 3>& fds, std::int64_t wakeAt);
    // Waits until the time has passed; false when the relay was stopped.
    bool WaitFor(std::int64_t us);
    // Writes what is due; false once a close came through.
    bool Deliver(TDirection& direction, std::int64_t now);
    bool MayRead(const TDirection& direction, std::int64_t now) const;
    void Read(TDirection& direction);
    bool Stopped() const;
    void ShowUnderWay();

    TIdTCPConnection& Local_;
    TIdTCPClient& Outbound_;
    const TPacing Pacing_;
    const std::atomic<bool>& Aborted_;
    platform::TClock& Clock_;
    TMyDebugger* Handler_;
    TLineBudget OwnDown_;
    TLineBudget OwnUp_;
    TDirection Up_;
    TDirection Down_;
    std::vector<char> Buffer_;
    std::unique_ptr<TWakeTimer> Timer_;
};

} // namespace engine
