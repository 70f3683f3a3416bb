// The faults a test suite reaches for, through real sockets: each direction's
// own delay, a link that stops and is closed after its time-out (or held for
// ever), a reset or a close once the client got so many bytes, an upload cut
// off, a close that arrives late, and offline as airplane mode. Where a time
// is exact, the relay's loops run on the test's clock; the bytes and the
// ending are what a client and a target see on their sockets.
#include "support/Bytes.h"
#include "support/FakeRelayClock.h"
#include "support/Loopback.h"
#include "support/RelayFixture.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>

using namespace engine;
using namespace testsupport;

namespace {

// How a socket's stream has ended, without reading what waits before the end: "" while it goes on.
std::string EndingSeen(int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0)
        return {};
    char c = 0;
    const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0)
        return "close";
    if (n < 0 && errno == ECONNRESET)
        return "reset";
    return {};
}

// Answers each request head with the same bytes, counts the heads, and with
// closeAfter closes its sending side after the first answer.
class TFaultTarget {
public:
    explicit TFaultTarget(std::size_t size, bool closeAfter = false)
        : Answer_(RandomBytes(size, 7)), Server_([this, closeAfter](TSocket& socket) {
              while (!ReceiveHead(socket).empty()) {
                  ++Heads;
                  SendAll(socket, Answer_);
                  if (closeAfter) {
                      ::shutdown(socket.Fd(), SHUT_WR);
                      ReceiveUntilClose(socket);
                      return;
                  }
              }
          })
    {}
    int Port() const { return Server_.Port(); }
    const std::string& Answer() const { return Answer_; }
    std::atomic<int> Heads{0};

private:
    std::string Answer_;
    TTestServer Server_;
};

constexpr std::string_view FaultRequest = "GET /f HTTP/1.1\r\nHost: a\r\n\r\n";

class TRelayFaultTiming : public TRelayFixture {
protected:
    TRelayFaultTiming() { Mapping_.Relay().Clock = &Clock_; }
    ~TRelayFaultTiming() override { Stop(); }
    // The loop's next wake-up, at which the client's stream has ended: the
    // loop may end with it, so the end is awaited in real time once the
    // fake time is there.
    std::int64_t EndsAt(const TSocket& client)
    {
        const std::int64_t next = Clock_.WaitIdle();
        EXPECT_EQ(EndingSeen(client.Fd()), "");
        Clock_.AdvanceTo(next);
        EXPECT_TRUE(WaitUntil([&] { return !EndingSeen(client.Fd()).empty(); }));
        return next;
    }

    TFakeRelayClock Clock_;
};

TEST_F(TRelayFaultTiming, EachDirectionPaysItsOwnDelayBesideHalfTheRoundTrip)
{
    TFaultTarget target(100);
    TEngineSettings settings;
    settings.Conditions.LatencyMs = 100;
    settings.Conditions.UpLatencyMs = 30;
    settings.Conditions.DownLatencyMs = 10;
    const int port = Start(target.Port(), settings);
    TSocket client = ConnectTo(port);
    SendAll(client, FaultRequest);
    // The opening's round trip (50 + 30 up, 50 + 10 down), the request up, the answer down.
    const std::int64_t arrived = Clock_.RunUntil([&] { return Readable(client.Fd(), 100); });
    EXPECT_EQ(arrived, T0 + 140 * Ms + 80 * Ms + 60 * Ms);
    EXPECT_EQ(ReceiveExactly(client, 100), target.Answer());
}

TEST_F(TRelayFaultTiming, AStoppedLinkMovesNothingAndClosesAtItsTimeOutOrHoldsForEver)
{
    TFaultTarget target(100);
    TEngineSettings settings;
    const int port = Start(target.Port(), settings);
    TSocket client = ConnectTo(port);
    SendAll(client, FaultRequest);
    Clock_.RunUntil([&] { return Readable(client.Fd(), 100); });
    ASSERT_EQ(ReceiveExactly(client, 100), target.Answer());

    // Held for ever: nothing is due, the next request stays on this side.
    settings.Conditions.TimeoutMs = 0;
    Mapping_.SetSettings(settings);
    EXPECT_EQ(Clock_.WaitIdle(), TFakeRelayClock::Never);
    SendAll(client, FaultRequest);
    EXPECT_EQ(Clock_.WaitIdle(), TFakeRelayClock::Never);
    Clock_.AdvanceTo(T0 + 60000 * Ms);
    EXPECT_EQ(Clock_.WaitIdle(), TFakeRelayClock::Never);
    EXPECT_EQ(target.Heads.load(), 1);
    EXPECT_EQ(EndingSeen(client.Fd()), "");

    // Taken off, the held request goes on; put on again with a time, the close comes at it.
    settings.Conditions.TimeoutMs.reset();
    Mapping_.SetSettings(settings);
    Clock_.RunUntil([&] { return Readable(client.Fd(), 100); });
    ASSERT_EQ(ReceiveExactly(client, 100), target.Answer());
    const std::int64_t stopped = T0 + 60000 * Ms;
    settings.Conditions.TimeoutMs = 2500;
    Mapping_.SetSettings(settings);
    SendAll(client, FaultRequest);
    EXPECT_EQ(EndsAt(client), stopped + 2500 * Ms);
    EXPECT_EQ(EndingSeen(client.Fd()), "close");
    EXPECT_EQ(target.Heads.load(), 2); // the last request never got there
}

TEST_F(TRelayFaultTiming, ACloseReachesTheOtherSideThatMuchLater)
{
    TFaultTarget target(100, true);
    TEngineSettings settings;
    settings.Conditions.SlowCloseMs = 700;
    const int port = Start(target.Port(), settings);
    TSocket client = ConnectTo(port);
    SendAll(client, FaultRequest);
    EXPECT_EQ(Clock_.RunUntil([&] { return Readable(client.Fd(), 100); }), T0);
    EXPECT_EQ(ReceiveExactly(client, 100), target.Answer());
    EXPECT_EQ(EndsAt(client), T0 + 700 * Ms);
    EXPECT_EQ(EndingSeen(client.Fd()), "close");
}

using TRelayFaultTest = TRelayFixture;

TEST_F(TRelayFaultTest, TheClientGetsExactlyItsBytesThenACloseOrAResetWhicheverLimitComesFirst)
{
    TFaultTarget target(60000);
    struct TCase {
        std::int64_t Limit;
        std::int64_t ResetAfter;
        std::size_t Got;
        const char* Ending;
    };
    const TCase cases[] = {
        {30000, 0, 30000, "close"},
        {0, 30000, 30000, "reset"},
        {20000, 30000, 20000, "close"},
        {40000, 30000, 30000, "reset"},
    };
    for (const bool paced : {false, true}) {
        for (const TCase& c : cases) {
            TEngineSettings settings;
            if (paced) {
                settings.BytesPerSecond = 400000;
                settings.Conditions.LatencyMs = 20;
            }
            settings.Conditions.LimitBytes = c.Limit;
            settings.Conditions.ResetAfterBytes = c.ResetAfter;
            const int port = Start(target.Port(), settings);
            TSocket client = ConnectTo(port);
            GuardTransfers(client);
            SendAll(client, FaultRequest);
            const TReceived got = ReceiveToEnd(client);
            EXPECT_EQ(got.Data, target.Answer().substr(0, c.Got)) << c.Limit << '/' << c.ResetAfter;
            EXPECT_EQ(got.Ending(), c.Ending) << c.Limit << '/' << c.ResetAfter << (paced ? " paced" : "");
            Stop();
        }
    }
}

TEST_F(TRelayFaultTest, AnUploadIsCutOffAfterItsBytesReachedTheTarget)
{
    std::atomic<std::size_t> received{0};
    std::atomic<bool> inOrder{false};
    TTestServer target([&](TSocket& socket) {
        const std::string got = ReceiveUntilClose(socket);
        inOrder = got == RandomBytes(30000, 9).substr(0, got.size());
        received = got.size(); // last: the test reads both once this is set
    });
    for (const bool paced : {false, true}) {
        TEngineSettings settings;
        if (paced)
            settings.Conditions.UpBytesPerSecond = 400000;
        settings.Conditions.UpLimitBytes = 20000;
        const int port = Start(target.Port(), settings);
        TSocket client = ConnectTo(port);
        GuardTransfers(client);
        SendAll(client, RandomBytes(30000, 9));
        EXPECT_EQ(ReceiveToEnd(client).Ending(), "close");
        ASSERT_TRUE(WaitUntil([&] { return received.load() != 0; }));
        EXPECT_EQ(received.load(), 20000u) << (paced ? "paced" : "");
        EXPECT_TRUE(inOrder.load()); // the first bytes, in order, then the close
        received = 0;
        Stop();
    }
}

TEST_F(TRelayFaultTest, OfflineAsAirplaneModeResetsOpenConnectionsAndRefusesNewOnesUntilItIsBack)
{
    TFaultTarget target(100);
    TEngineSettings settings;
    const int port = Start(target.Port(), settings);
    TSocket open = ConnectTo(port);
    GuardTransfers(open);
    SendAll(open, FaultRequest);
    ASSERT_EQ(ReceiveExactly(open, 100), target.Answer());

    settings.Conditions.Offline = true;
    settings.Conditions.OfflineRefuses = true;
    Mapping_.SetSettings(settings);
    EXPECT_EQ(ReceiveToEnd(open).Ending(), "reset");
    // Nothing is sent on it: a send that met the reset would take the reset's news for itself.
    TSocket refusedClient = ConnectTo(port);
    GuardTransfers(refusedClient);
    const TReceived refused = ReceiveToEnd(refusedClient);
    EXPECT_EQ(refused.Data, "");
    EXPECT_EQ(refused.Ending(), "reset");
    EXPECT_EQ(target.Heads.load(), 1);

    // Holding again: a new connection is taken and waits.
    settings.Conditions.OfflineRefuses = false;
    Mapping_.SetSettings(settings);
    TSocket held = ConnectTo(port);
    GuardTransfers(held);
    SendAll(held, FaultRequest);
    settings.Conditions.Offline = false;
    Mapping_.SetSettings(settings);
    EXPECT_EQ(ReceiveExactly(held, 100), target.Answer());
}

} // namespace
