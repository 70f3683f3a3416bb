#pragma once

#include "engine/line/LineBudget.h"
#include "engine/line/LinePacer.h"
#include "engine/line/LiveLine.h"
#include "engine/line/SharedLine.h"
#include "engine/net/IdTCPConnection.h"
#include "engine/net/RelayClock.h"
#include "engine/relay/HostRules.h"
#include "engine/relay/RelayStream.h"

#include <poll.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace engine {

class TConnectionTrace;
class TMyDebugger;

// How a loop learns that it is to stop: the flag, and a descriptor that turns
// readable then (-1: none; a shutdown of the client wakes it too).
struct TRelayStop {
    const std::atomic<bool>& Aborted;
    int Fd = -1;
};

// The lines a connection may be relayed over: the figures in force, the
// single line and its clocks that all connections share, and the host
// rules, each of which may give its hosts a line of their own.
struct TLineSet {
    TLiveLine& Live;
    TSharedLine& Shared;     // the single line; its budget is also the download's clock
    TLineBudget& SharedUp;   // a single line's upload, when the upload has a rate of its own
    const TLiveRules& Rules; // the proxy's host rules
};

// Moves every byte of one client and its target: a port mapping, a CONNECT
// tunnel and plain proxy requests alike. Each direction crosses the line:
// with the speed alone the target's handler charges every transfer (the
// product's throttle); with line conditions in force the line carries the
// bytes piece by piece, each released once it is through and has travelled
// the one-way delay, and nobody sleeps while data travels. The figures are
// followed while the connection runs; a change applies from the next piece,
// and a waiting loop wakes for it at once. Offline, nothing moves either way
// and nothing is lost; with a byte limit the client is closed once it got
// that many bytes.
//
// Each direction is as transparent as TCP itself: a side's close reaches the
// other once everything before it has crossed (the other direction goes on
// until it ends too), and a reset is passed on as a reset, after the data.
// No write waits: a direction takes from its sender only what its receiver
// has taken, so a receiver that stops reading holds back one piece and
// takes no line from anybody.
class TRelayLoop final : public TRelayPort {
public:
    // clock: the tests' own time; none, the machine's.
    TRelayLoop(TIdTCPConnection& client, TIdTCPClient& target, const TLineSet& line, TRelayStop stop,
               TRelayClock* clock = nullptr);
    TRelayLoop(const TRelayLoop&) = delete;
    TRelayLoop& operator=(const TRelayLoop&) = delete;

    // Relays until both directions have ended, a reset came through, or a
    // stop; with a stream (the proxy) at the client's end of the line.
    void Run(TRelayStream* stream = nullptr);
    // Told when bytes reach either side, so that the record sees the line
    // as the client did; none: nothing is recorded.
    void SetTrace(TConnectionTrace* trace) { Trace_ = trace; }

    void SendToClient(std::string_view bytes) override;
    void SendToTarget(std::string_view bytes) override;
    bool SendingToTarget() const override { return Pending(Up_) || !Up_.Pacer.Empty(); }
    void TargetOpened() override;
    void LookUp(std::string_view host) override;
    void CloseClient() override;
    void ResetClient() override;
    void CloseTarget() override;
    void ResetTarget() override;
    void BecomeTunnel() override;
    void UseRule(std::shared_ptr<const TRuleInForce> rule) override;

    // How long a closing client's further bytes are drained, and how long a
    // reset waits for the bytes before it to be taken.
    static constexpr int LingerMs = 2000;

private:
    static constexpr std::uint64_t NotSeen = ~std::uint64_t{0};

    struct TDirection {
        TIdTCPConnection& From;
        TIdTCPConnection& To;
        TLinePacer Pacer;
        TLineBudget* Budget; // the clock of the line this direction books on
        // Released bytes that the receiver has not taken yet; while any wait,
        // nothing more is read or released this way.
        std::string Out;
        std::size_t OutAt = 0;
        bool ReadEnd = false;                     // the sender's close or reset has been read
        bool CloseToPass = false;                 // the sender's close follows Out
        std::int64_t ResetAt = TLinePacer::Never; // when the sender's reset is due at the far end
        bool Done = false;                        // nothing more goes this way
    };

    void Follow();
    bool Stopped() const;
    bool WaitFor(std::int64_t us);
    // fds: the client, the target, and room for the line's bell and the stop.
    void PollUntil(std::array<pollfd, 4>& fds, std::int64_t wakeAt);
    // Whether the sender's next bytes are wanted now (the proxy may hold the client back).
    bool Wanted(const TDirection& direction) const;
    bool Pending(const TDirection& direction) const;
    bool MayRead(const TDirection& direction, std::int64_t now) const;
    std::int64_t WakeAt(std::int64_t now) const;
    void Read(TDirection& direction);
    // The client hung up, or failed (a reset), while it was not being read.
    void ClientGone(bool failed);
    void Deliver(TDirection& direction);
    void Pass(TDirection& direction, std::string_view bytes, bool own);
    void EndReached(TDirection& direction, bool reset);
    // Writes what the receiver takes now; false once it is gone.
    bool WriteOut(TDirection& direction);
    // Writes, and passes on the close, the cut-off or the loss that waited for it.
    void Flush(TDirection& direction);
    void Lost(TDirection& direction);
    void PassClose(TDirection& direction);
    void ResetAfter(TDirection& direction);
    void DropToTarget();
    // Straight to the target, without crossing the line (again).
    void ToTarget(std::string_view bytes);
    // Half the round trip of a direction's line in force.
    std::int64_t OneWay(const TDirection& direction) const;
    void SizeBuffers();
    // Writes to the client up to the byte limit, and closes (or resets) it there.
    std::string_view ToClient(std::string_view bytes);
    void CutOff();
    // Offline as airplane mode: both sides reset at once.
    void Refuse();
    // The stopped link's time is up: the client is closed.
    void TimedOut();
    // The close of a side that ends cleanly, as the slow close puts it off.
    std::int64_t CloseDue() { return Now() + SlowCloseUs_; }
    void Linger();
    void ShowUnderWay();
    std::int64_t Now() { return Clock_.NowMicroseconds(); }
    // Waits for fd's events until ms milliseconds from now have passed.
    void WaitOn(int fd, short events, int ms);

    TIdTCPConnection& Client_;
    TIdTCPClient& Target_;
    const TLineSet Line_;
    const std::atomic<bool>& Aborted_;
    const int StopFd_;
    TSystemRelayClock OwnClock_;
    TRelayClock& Clock_;
    TMyDebugger* const Handler_;
    TRelayStream* Stream_ = nullptr;
    TConnectionTrace* Trace_ = nullptr;
    TLineBudget OwnDown_;
    TLineBudget OwnUp_;
    const std::array<std::uint32_t, 2> Seeds_; // the up and down directions' random choices
    TDirection Up_;
    TDirection Down_;
    std::uint64_t Seen_ = NotSeen; // the figures' version in force
    std::shared_ptr<const TChangeBell> Bell_;
    std::shared_ptr<const TRuleInForce> Rule_; // the target's host rule; none: the line in force
    bool Paced_ = false;
    bool Limited_ = false; // the line has a speed: small socket buffers
    bool Offline_ = false;
    std::int64_t CutAtBytes_ = 0; // above 0: the client is cut off once it got this many bytes
    bool CutResets_ = false;      // ... with a reset
    std::int64_t UpLimitBytes_ = 0;
    std::int64_t SlowCloseUs_ = 0;
    std::int64_t TimeoutSince_ = TLinePacer::Never; // when the time-out came over the connection
    std::int64_t TimeoutAt_ = TLinePacer::Never;    // when it closes the connection
    std::int64_t ToClient_ = 0;                     // bytes written to the client
    std::int64_t ToTarget_ = 0;                     // bytes written to the target
    bool LimitReached_ = false;                     // the client is cut off once its last bytes are out
    bool ResetAtLimit_ = false;                     // ... with a reset
    bool UpLimitReached_ = false;                   // the pair is cut off once the target has the last bytes
    bool CutOff_ = false;
    bool LingerAtEnd_ = false; // the proxy closes the client: its further bytes are drained
    bool ClientGone_ = false;  // hung up or failed: no longer polled
    bool ClientLost_ = false;  // a write to it failed: its end counts as a reset
    bool Over_ = false;
    std::int64_t OpensAt_ = 0;    // the proxy's target takes bytes from then on
    std::int64_t LookedUpAt_ = 0; // the name of the proxy's next target is known from then on
    int SizedClient_ = -1;        // the descriptors whose send buffer is capped
    int SizedTarget_ = -1;
    std::vector<char> Buffer_;
};

} // namespace engine
