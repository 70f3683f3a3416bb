#pragma once

#include "engine/line/LiveLine.h"
#include "engine/net/RelayClock.h"
#include "engine/record/MappedHttp.h"
#include "engine/record/RequestEntry.h"
#include "engine/record/RequestRecord.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace engine {

// One connection's entries as its worker sees them happen, told by the
// proxy (what each request and answer is, where it ends in the bytes) and by
// the relay loop (when bytes reached either side). The times are the
// client's: a request begins when its head reached the proxy, at the client's
// end of the line; an answer's first and last byte count once the client's
// socket took them. Offsets into each direction's byte stream tie the two
// together, so nothing is copied or searched per byte. The worker's thread
// alone; each change worth showing goes to the record at once.
class TConnectionTrace {
public:
    enum class TEnd { Closed, Reset, Stopped };

    TConnectionTrace(TRequestRecord& record, TRelayClock& clock, const TLiveLine& line, std::string client,
                     std::uint64_t connection);
    ~TConnectionTrace();
    TConnectionTrace(const TConnectionTrace&) = delete;
    TConnectionTrace& operator=(const TConnectionTrace&) = delete;

    // A mapped connection to host:port: one entry for the whole connection,
    // or one per request where its bytes are HTTP/1.x in the clear.
    void MappedConnection(const std::string& host, int port);
    // A mapping's bytes as the loop read them, before they cross.
    void Read(bool down, std::string_view bytes)
    {
        if (Http_ != nullptr)
            ReadMapped(down, bytes);
    }
    // What the mapped connection's first bytes said.
    void MappedIsHttp(bool http);
    // A request on a mapped connection; rest: the bytes of the latest Read after its head.
    void MappedRequest(std::string_view head, const std::string& host, std::size_t rest);
    // The latest mapped request ended; rest: the bytes of the latest Read after it.
    void MappedRequestEnd(std::size_t rest);

    // The proxy took a request head (complete, the empty line included); it
    // is the current request until it goes out, is answered or swallowed.
    void RequestTaken(std::string_view head, const std::string& host, int port);
    void RuleApplies(std::string rule);
    // The current request waits no longer: its connection is being opened.
    void Connecting();
    void Resolved();
    void ConnectFailed(const std::string& reason);
    // The target's connection is open; bytes cross to it from at on.
    void TargetOpens(std::int64_t at);
    // The current request goes out after what was queued for the target so
    // far; headBytes: the head that the target gets.
    void Forwarded(std::size_t headBytes);
    // The last request forwarded is queued to its end (its body included).
    void RequestQueued();
    void ToTarget(std::size_t bytes);
    void FromTarget(std::size_t bytes);
    // An answer's head came; rest: the bytes of the latest FromTarget after it.
    void AnswerHead(std::string_view head, std::size_t rest);
    // The answer ended; rest: the bytes of the latest FromTarget after it.
    void AnswerEnded(std::size_t rest);
    // The proxy answers the current request itself, with these bytes.
    void OwnAnswer(std::string_view answer);
    void BlackHoled();
    // The current request (a CONNECT) is a tunnel now: its 200 was its last own byte.
    void Tunnel(std::size_t established);
    // The target went: what it still owed never comes.
    void TargetClosed(bool reset);
    // The receiver's socket took bytes: down is the client's.
    void Written(bool down, std::size_t bytes);
    // A reset was passed on.
    void ResetPassed() { ResetSeen_ = true; }
    // The pair is over.
    void Ended(TEnd how);

private:
    enum class TState { Held, Out, Answering, Tunnel, Swallowed };
    struct TOpen {
        TRequestEntry Entry;
        TState State = TState::Held;
        std::int64_t Start = 0;
        std::int64_t ConnectStart = -1;
        std::int64_t DnsEnd = -1;
        std::int64_t ConnectEnd = -1;
        std::int64_t SendStart = -1;
        std::int64_t SendEnd = -1;
        std::int64_t First = -1;
        std::int64_t Last = -1;
        std::uint64_t UpTo = 0; // where its request ends among the bytes for the target
        bool UpToKnown = false;
        std::uint64_t DownFrom = 0; // where its answer begins and ends among the bytes for the client
        bool DownFromKnown = false;
        std::uint64_t DownHead = 0;
        std::uint64_t DownTo = 0;
        bool DownToKnown = false;
    };

    std::int64_t Now() { return Clock_.NowMicroseconds(); }
    TOpen* Current();
    TOpen* Awaiting();
    // The entry whose connection is being opened.
    TOpen* Connecting(bool);
    TOpen& Begin(TEntryKind kind, bool store = true);
    void ReadMapped(bool down, std::string_view bytes);
    void Show(TOpen& open);
    void Finish(TOpen& open, std::string end);
    void Sweep();
    static void Time(TOpen& open, std::int64_t now);
    TEntryLine LineNow() const;

    TRequestRecord& Record_;
    TRelayClock& Clock_;
    const TLiveLine& Line_;
    const std::string Client_;
    const std::uint64_t Connection_;
    const std::int64_t WallOffsetUs_;         // the wall clock minus the relay clock
    std::deque<std::unique_ptr<TOpen>> Open_; // in the order they began
    std::uint64_t UpQueued_ = 0;
    std::uint64_t UpWritten_ = 0;
    std::uint64_t DownFed_ = 0;
    std::uint64_t DownWritten_ = 0;
    std::uint64_t AnswerFrom_ = 0; // where the next answer of the target begins
    std::int64_t OpensAt_ = -1;
    bool ResetSeen_ = false;
    bool Done_ = false;
    // A mapping: its framing while it may be HTTP, and its one entry until the first bytes decide.
    std::unique_ptr<TMappedHttp> Http_;
    bool HttpOff_ = false;
    std::unique_ptr<TOpen> Pending_;
    std::int64_t MappedStart_ = -1; // the connection's own marks, for its first request
    std::int64_t MappedConnectEnd_ = -1;
};

} // namespace engine
