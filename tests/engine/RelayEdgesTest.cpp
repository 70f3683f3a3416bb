// The ends of a TCP connection through every mode (mapping, CONNECT tunnel,
// plain proxy request) over every kind of line: a half-close passed on while
// the other direction goes on, a reset passed on after every byte sent before
// it, and a side that stops reading holding up neither the other direction
// nor another connection.
#include "engine/relay/MyDebugger.h"
#include "support/Bytes.h"
#include "support/Loopback.h"
#include "support/RelayFixture.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <ostream>
#include <tuple>

using namespace engine;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

enum class TEdgeMode { Mapping, Tunnel, Request };
enum class TEdgeLine { FullSpeed, RateOnly, Regular3G, SingleLine };

const char* ModeName(TEdgeMode mode)
{
    return mode == TEdgeMode::Mapping ? "Mapping" : mode == TEdgeMode::Tunnel ? "Tunnel" : "ProxyRequest";
}

const char* LineName(TEdgeLine line)
{
    switch (line) {
    case TEdgeLine::FullSpeed:
        return "FullSpeed";
    case TEdgeLine::RateOnly:
        return "RateOnly";
    case TEdgeLine::Regular3G:
        return "Regular3G";
    case TEdgeLine::SingleLine:
        return "SingleLine";
    }
    return "";
}

TEngineSettings SettingsOf(TEdgeLine line)
{
    TEngineSettings settings;
    switch (line) {
    case TEdgeLine::FullSpeed:
        break;
    case TEdgeLine::RateOnly: // the handler sleeps after each chunk
        settings.BytesPerSecond = 512 * 1024;
        break;
    case TEdgeLine::Regular3G: // the line paces every piece
        settings.BytesPerSecond = 96000;
        settings.Conditions = {100, 0, 32000};
        break;
    case TEdgeLine::SingleLine: // one line lock shared by every connection
        settings.BytesPerSecond = 1024 * 1024;
        settings.SimulateOnLine = true;
        break;
    }
    return settings;
}

void PrintTo(TEdgeMode mode, std::ostream* os)
{
    *os << ModeName(mode);
}

void PrintTo(TEdgeLine line, std::ostream* os)
{
    *os << LineName(line);
}

std::string CaseName(const testing::TestParamInfo<std::tuple<TEdgeMode, TEdgeLine>>& param)
{
    return std::string(ModeName(std::get<0>(param.param))) + "_" + LineName(std::get<1>(param.param));
}

constexpr std::size_t MB = 1024 * 1024;

// The bytes a case sends one way, well under a second at its line.
std::size_t SizeAt(TEdgeLine line)
{
    return line == TEdgeLine::Regular3G ? 60'000 : 300'000;
}

std::string Answer(std::size_t size, unsigned seed, std::string_view fields = {})
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n" + std::string(fields) + "\r\n" +
           RandomBytes(size, seed);
}

// A send whose failure the case reports in its own terms.
bool Sent(const TSocket& socket, std::string_view data)
{
    try {
        SendAll(socket, data);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// What a target's handler saw, handed to the test once.
template <typename T>
class TReport {
public:
    void Set(T value)
    {
        std::call_once(Once_, [&] { Promise_.set_value(std::move(value)); });
    }
    // None when the handler never got that far.
    std::optional<T> Get()
    {
        if (Future_.wait_for(30s) != std::future_status::ready)
            return std::nullopt;
        return Future_.get();
    }

private:
    std::once_flag Once_;
    std::promise<T> Promise_;
    std::future<T> Future_ = Promise_.get_future();
};

struct TSeen {
    std::string Head;
    TReceived Rest;
};

// Until the relay's writes towards this target have come to a stop: what it
// has queued for it stays the same over a tenth of a second. At once when the
// system does not tell.
void WaitUntilPeerStopsSending(const TSocket& socket)
{
    std::optional<std::int64_t> last;
    int same = 0;
    WaitUntil(
        [&] {
            const std::optional<std::int64_t> queued = PeerSendQueue(socket);
            if (!queued)
                return true;
            same = queued == last && *queued > 0 ? same + 1 : 0;
            last = queued;
            return same >= 20;
        },
        30s);
}

class TRelayEdges : public TRelayFixture, public testing::WithParamInterface<std::tuple<TEdgeMode, TEdgeLine>> {
protected:
    TEdgeMode Mode() const { return std::get<0>(GetParam()); }
    TEdgeLine Line() const { return std::get<1>(GetParam()); }
    // Bytes pass untouched both ways: a mapping or a tunnel.
    bool Raw() const { return Mode() != TEdgeMode::Request; }
    std::size_t Size() const { return SizeAt(Line()); }

    int Start(int targetPort)
    {
        return Mode() == TEdgeMode::Mapping ? TRelayFixture::Start(targetPort, SettingsOf(Line()))
                                            : StartProxy(SettingsOf(Line()));
    }
    // A guarded connection through the relay to the target, ready for requests.
    TSocket Open(int port, int targetPort)
    {
        TSocket client = ConnectTo(port);
        GuardTransfers(client);
        if (Mode() == TEdgeMode::Tunnel) {
            SendAll(client, "CONNECT " + Target(targetPort) + " HTTP/1.1\r\n\r\n");
            const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
            EXPECT_EQ(ReceiveExactly(client, established.size()), established);
        }
        return client;
    }
    static std::string Target(int targetPort) { return "127.0.0.1:" + std::to_string(targetPort); }
    // A request head as the client sends it, with fields before its end.
    std::string Head(int targetPort, const std::string& method, const std::string& path,
                     const std::string& fields = {}) const
    {
        const std::string uri = Mode() == TEdgeMode::Request ? "http://" + Target(targetPort) + path : path;
        return method + " " + uri + " HTTP/1.1\r\nHost: " + Target(targetPort) + "\r\n" + fields + "\r\n";
    }
    // What the relay has taken from the target for the connection that took
    // least; none when no connection is left.
    std::optional<std::int64_t> LeastReceived()
    {
        std::optional<std::int64_t> least;
        auto registry = Mapping_.HandlerRegistry().Lock();
        for (TMyDebugger* handler : registry.Items())
            least = std::min(least.value_or(std::numeric_limits<std::int64_t>::max()),
                             handler->CopyCounters().TotalReceived);
        return least;
    }
};

} // namespace

TEST_P(TRelayEdges, AClientHalfCloseReachesTheTargetAndTheAnswerStillComes)
{
    const std::string answer = Answer(Size(), 1);
    TReport<TSeen> seen;
    TTestServer target([&](TSocket& socket) {
        GuardTransfers(socket);
        TSeen s;
        s.Head = ReceiveHead(socket);
        // A mapped target must see the half-close; a proxy's target answers by the length it names.
        if (Raw())
            s.Rest = ReceiveToEnd(socket);
        seen.Set(s);
        if (Sent(socket, answer) && !Raw())
            ReceiveToEnd(socket); // a kept connection: the proxy has to end the client's on its own
    });
    const int port = Start(target.Port());
    TSocket client = Open(port, target.Port());
    const std::string request = Head(target.Port(), "GET", "/f");
    SendAll(client, request);
    ::shutdown(client.Fd(), SHUT_WR);
    const TReceived got = ReceiveToEnd(client);
    EXPECT_EQ(Fnv1aDigest(got.Data), Fnv1aDigest(answer));
    EXPECT_EQ(got.Ending(), "close");
    if (Raw()) {
        const std::optional<TSeen> s = seen.Get();
        ASSERT_TRUE(s) << "the target never got to the end of the request";
        EXPECT_EQ(s->Head, request);
        EXPECT_EQ(s->Rest.Data.size(), 0u);
        EXPECT_EQ(s->Rest.Ending(), "close");
    }
}

TEST_P(TRelayEdges, ATargetHalfCloseReachesTheClientWhichMayStillSend)
{
    // A proxy's client knows where this answer ends by the close alone.
    const std::string answer = Raw() ? Answer(Size(), 2) : "HTTP/1.1 200 OK\r\n\r\n" + RandomBytes(Size(), 2);
    const std::string upload = RandomBytes(10'000, 3);
    TReport<TReceived> rest;
    TTestServer target([&](TSocket& socket) {
        GuardTransfers(socket);
        ReceiveHead(socket);
        if (!Sent(socket, answer))
            return;
        ::shutdown(socket.Fd(), SHUT_WR);
        rest.Set(ReceiveToEnd(socket));
    });
    const int port = Start(target.Port());
    TSocket client = Open(port, target.Port());
    SendAll(client, Head(target.Port(), "GET", "/f"));
    const TReceived got = ReceiveToEnd(client);
    EXPECT_EQ(Fnv1aDigest(got.Data), Fnv1aDigest(answer));
    EXPECT_EQ(got.Ending(), "close");
    if (!Raw())
        return;
    EXPECT_TRUE(Sent(client, upload)) << "the client can no longer send after the target's half-close";
    ::shutdown(client.Fd(), SHUT_WR);
    const std::optional<TReceived> r = rest.Get();
    ASSERT_TRUE(r) << "the target never got to the end of the upload";
    EXPECT_EQ(Fnv1aDigest(r->Data), Fnv1aDigest(upload));
    EXPECT_EQ(r->Ending(), "close");
}

TEST_P(TRelayEdges, ATargetResetMidAnswerReachesTheClientAfterEveryByte)
{
    // A proxy's answer announces more than comes: the client must learn that it is cut short.
    const std::string sent = Raw() ? RandomBytes(Size(), 4)
                                   : "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(Size() + 1000) +
                                         "\r\n\r\n" + RandomBytes(Size(), 4);
    TTestServer target([&](TSocket& socket) {
        GuardTransfers(socket);
        ReceiveHead(socket);
        if (Sent(socket, sent) && WaitUntilAcknowledged(socket))
            ResetOnClose(socket); // the server closes it as the handler returns
    });
    const int port = Start(target.Port());
    TSocket client = Open(port, target.Port());
    SendAll(client, Head(target.Port(), "GET", "/f"));
    const TReceived got = ReceiveToEnd(client);
    EXPECT_EQ(Fnv1aDigest(got.Data), Fnv1aDigest(sent));
    EXPECT_EQ(got.Ending(), "reset");
}

TEST_P(TRelayEdges, AClientResetMidUploadReachesTheTargetAfterEveryByte)
{
    // Within the relay's receive buffer at once: every byte is in before the reset.
    constexpr std::size_t Upload = 20'000;
    const std::string body = RandomBytes(Upload, 5);
    TReport<TSeen> seen;
    TTestServer target([&](TSocket& socket) {
        GuardTransfers(socket);
        TSeen s;
        if (!Raw())
            s.Head = ReceiveHead(socket);
        s.Rest = ReceiveToEnd(socket);
        seen.Set(s);
    });
    const int port = Start(target.Port());
    TSocket client = Open(port, target.Port());
    // A proxy's request announces more body than comes.
    const std::string head =
        Raw() ? std::string()
              : Head(target.Port(), "POST", "/f", "Content-Length: " + std::to_string(Upload + 1000) + "\r\n");
    SendAll(client, head + body);
    ASSERT_TRUE(WaitUntilAcknowledged(client));
    ResetOnClose(client);
    client.Close();
    const std::optional<TSeen> s = seen.Get();
    ASSERT_TRUE(s) << "the target never got to the end of the upload (connections it accepted: " << target.Accepted()
                   << ")";
    if (!Raw()) {
        EXPECT_TRUE(s->Head.starts_with("POST /f HTTP/1.1\r\n")) << s->Head;
    }
    EXPECT_EQ(Fnv1aDigest(s->Rest.Data), Fnv1aDigest(body));
    EXPECT_EQ(s->Rest.Ending(), "reset");
}

TEST_P(TRelayEdges, AClientThatStopsReadingHoldsUpNoOtherAndLosesNothing)
{
    // On the single line A's answer is more than the relay may take ahead for
    // a client that does not read, and B's takes long enough that a fair
    // share of the line would have taken about half of A's meanwhile.
    const bool single = Line() == TEdgeLine::SingleLine;
    const std::string answerA = Answer(single ? 1 * MB : Size(), 6, "Connection: close\r\n");
    const std::string answerB = Answer(single ? 2 * MB : Size(), 7, "Connection: close\r\n");
    TTestServer target([&](TSocket& socket) {
        GuardTransfers(socket);
        const std::string head = ReceiveHead(socket);
        Sent(socket, head.starts_with("GET /a ") ? answerA : answerB);
    });
    const int port = Start(target.Port());
    TSocket a = Open(port, target.Port());
    SendAll(a, Head(target.Port(), "GET", "/a"));
    TSocket b = Open(port, target.Port());
    SendAll(b, Head(target.Port(), "GET", "/b"));
    const TReceived gotB = ReceiveToEnd(b);
    EXPECT_EQ(Fnv1aDigest(gotB.Data), Fnv1aDigest(answerB));
    EXPECT_EQ(gotB.Ending(), "close");
    if (single) {
        // A connection that is gone has taken everything its target sent.
        const std::int64_t takenForA = LeastReceived().value_or(static_cast<std::int64_t>(answerA.size()));
        EXPECT_LE(takenForA, std::int64_t{512 * 1024}) << "taken from the target for the client that reads nothing";
    }
    const TReceived gotA = ReceiveToEnd(a);
    EXPECT_EQ(Fnv1aDigest(gotA.Data), Fnv1aDigest(answerA));
    EXPECT_EQ(gotA.Ending(), "close");
}

TEST_P(TRelayEdges, ATargetThatNeverReadsStillGetsItsAnswerThrough)
{
    constexpr std::size_t Upload = 8 * MB;
    const std::size_t greetingSize = Line() == TEdgeLine::Regular3G ? 20'000 : 100'000;
    const std::string greeting = Raw() ? RandomBytes(greetingSize, 8) : Answer(greetingSize, 8);
    std::promise<void> finished;
    const std::shared_future<void> done = finished.get_future().share();
    TTestServer target([&, done](TSocket& socket) {
        GuardTransfers(socket);
        // A small receive buffer: what the relay writes towards it jams for good
        // once full, instead of finding a little room whenever the greeting goes out.
        const int room = 4096;
        ::setsockopt(socket.Fd(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        if (!Raw())
            ReceiveHead(socket);
        // At full speed the relay's writes towards this target jam within
        // milliseconds: the greeting comes after that, where a jammed write
        // could freeze the other direction. On the slower lines they would
        // jam only after seconds (the relay's send buffer holds megabytes).
        if (Line() == TEdgeLine::FullSpeed)
            WaitUntilPeerStopsSending(socket);
        Sent(socket, greeting);
        done.wait_for(90s);
    });
    const int port = Start(target.Port());
    TSocket client = Open(port, target.Port());
    if (!Raw())
        SendAll(client, Head(target.Port(), "POST", "/f", "Content-Length: " + std::to_string(Upload) + "\r\n"));
    std::future<void> writer = std::async(std::launch::async, [&client] { Sent(client, RandomBytes(Upload, 9)); });
    const std::string got = ReceiveExactly(client, greeting.size());
    EXPECT_EQ(Fnv1aDigest(got), Fnv1aDigest(greeting));
    client.Shutdown(); // ends the blocked upload
    writer.get();
    // A close would reach the relay only behind the upload still queued; a reset comes at once.
    ResetOnClose(client);
    client.Close();
    EXPECT_TRUE(WaitUntil([&] { return Handlers() == 0; }, 30s)) << "the relay's worker is still running";
    finished.set_value();
}

INSTANTIATE_TEST_SUITE_P(Tcp, TRelayEdges,
                         testing::Combine(testing::Values(TEdgeMode::Mapping, TEdgeMode::Tunnel, TEdgeMode::Request),
                                          testing::Values(TEdgeLine::FullSpeed, TEdgeLine::RateOnly,
                                                          TEdgeLine::Regular3G, TEdgeLine::SingleLine)),
                         CaseName);
