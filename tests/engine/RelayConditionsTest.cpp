// The relay over a line with latency, jitter and an upload of its own; its
// times on a clock of the test's own, exact whatever the machine's load.
#include "engine/relay/IdMappedPortThread.h"
#include "engine/relay/MyDebugger.h"
#include "support/Bytes.h"
#include "support/RelayFixture.h"
#include "support/TestClockFixture.h"

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

using namespace engine;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Drives a real relay over loopback sockets and checks how it paces traffic under latency, jitter
// and a separate upload rate. A test starts a TTestServer, hands TEngineSettings to Start and
// connects to the port that comes back, then compares elapsed time with line arithmetic. Payloads
// are seeded random bytes, so either end can rebuild the expected data and compare digests.
// Mapping_ belongs to the fixture, so the relay outlives the servers and sockets local to a test
// unless Stop is called.
TEngineSettings WithLatency(int latencyMs, int jitterMs = 0)
{
    TEngineSettings settings;
    settings.Conditions.LatencyMs = latencyMs;
    settings.Conditions.JitterMs = jitterMs;
    return settings;
}

// The cast truncates to whole milliseconds, so 194.9 ms reads as 194 and fails a bound of 195.
std::chrono::milliseconds Since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// The relay over its conditions on a clock of the test's own: exact times.
using TRelayConditionsTiming = TOnTestClock<>;

} // namespace

TEST_F(TRelayConditionsTiming, LatencyDelaysEveryRoundTripAndOpeningCostsOneMore)
{
    TTestServer target(Echo);
    TSocket client = ConnectTo(Start(target.Port(), WithLatency(200)));
    // The handshake's round trip, then the exchange's own; after that each
    // exchange takes one round trip, not a second handshake.
    for (const std::int64_t at : {T0 + 400 * Ms, T0 + 600 * Ms, T0 + 800 * Ms}) {
        SendAll(client, "ping");
        EXPECT_EQ(Arrives(client, 4), at);
        EXPECT_EQ(ReceiveExactly(client, 4), "ping");
    }
}

TEST_F(TRelayFixture, JitteredStreamArrivesByteExactAndInOrderBothWays)
{
    TTestServer target(Echo);
    // The jitter is larger than the latency, which gives chunks a chance to overtake each other if
    // the relay did not keep their order; the digest would then differ.
    TEngineSettings settings = WithLatency(60, 80);
    settings.BytesPerSecond = 1024 * 1024;
    const int port = Start(target.Port(), settings);
    TSocket client = ConnectTo(port);
    const std::string data = testsupport::RandomBytes(512 * 1024, 9);
    // Sending needs its own thread: the echo comes back meanwhile, and with nobody reading it,
    // full buffers could block the target and then this sender.
    auto sending = std::async(std::launch::async, [&] {
        // Small pieces, so that many chunks travel with delays of their own.
        for (std::size_t at = 0; at < data.size(); at += 1500)
            SendAll(client, std::string_view(data).substr(at, 1500));
    });
    const std::string echoed = ReceiveExactly(client, data.size());
    // Joins the sender and rethrows whatever it threw.
    sending.get();
    EXPECT_EQ(testsupport::Fnv1aDigest(echoed), testsupport::Fnv1aDigest(data));
}

TEST_F(TRelayConditionsTiming, UploadAndDownloadMoveAtTheirOwnRatesAtTheSameTime)
{
    // A second each at its own rate; one line shared both ways would need two.
    constexpr std::size_t Down = 24 * 1024;
    constexpr std::size_t Up = 12 * 1024;
    const std::string down = RandomBytes(Down, 1);
    TAcceptedTarget target(down);
    TEngineSettings settings;
    settings.BytesPerSecond = Down;
    settings.Conditions.UpBytesPerSecond = Up;
    TSocket client = ConnectTo(Start(target.Port(), settings));
    const std::string up = RandomBytes(Up, 2);
    SendAll(client, up);
    target.WaitWritten(1);
    std::int64_t downAt = 0;
    std::int64_t upAt = 0;
    Clock_.RunUntil([&] {
        if (downAt == 0 && Readable(client.Fd(), Down))
            downAt = Clock_.NowMicroseconds();
        if (upAt == 0 && Readable(target.Fd(0), Up))
            upAt = Clock_.NowMicroseconds();
        return downAt != 0 && upAt != 0;
    });
    EXPECT_EQ(downAt, T0 + LineTime(Down, Down));
    EXPECT_EQ(upAt, T0 + LineTime(Up, Up));
    EXPECT_EQ(ReceiveExactly(client, Down), down);
}

TEST_F(TRelayConditionsTiming, SingleLineSharesEachDirectionAmongAllClients)
{
    constexpr std::size_t Down = 24 * 1024;
    const std::string down = RandomBytes(Down, 3);
    TAcceptedTarget target(down);
    TEngineSettings settings;
    settings.BytesPerSecond = Down;
    settings.SimulateOnLine = true;
    settings.Conditions.UpBytesPerSecond = 1024 * 1024;
    const int port = Start(target.Port(), settings);
    TSocket first = ConnectTo(port);
    TSocket second = ConnectTo(port);
    target.WaitWritten(2);
    std::int64_t firstAt = 0;
    std::int64_t secondAt = 0;
    Clock_.RunUntil(
        [&] {
            if (firstAt == 0 && Readable(first.Fd(), Down))
                firstAt = Clock_.NowMicroseconds();
            if (secondAt == 0 && Readable(second.Fd(), Down))
                secondAt = Clock_.NowMicroseconds();
            return firstAt != 0 && secondAt != 0;
        },
        2);
    // Two seconds of the one download line for both, not one for each line
    // of its own; the one that finishes first does so the other's last
    // piece before.
    EXPECT_EQ(std::max(firstAt, secondAt), T0 + LineTime(2 * Down, Down));
    EXPECT_EQ(std::min(firstAt, secondAt), T0 + LineTime(2 * Down - Down % Packet, Down));
    EXPECT_EQ(ReceiveExactly(first, Down), down);
    EXPECT_EQ(ReceiveExactly(second, Down), down);
}

TEST_F(TRelayFixture, CloseComesThroughTheDelayLineAfterTheLastByte)
{
    const std::string answer = testsupport::RandomBytes(200 * 1024, 4);
    TTestServer target([&](TSocket& socket) {
        SendAll(socket, answer);
        // Closed at once: what is still in the delay line must not be lost.
    });
    TEngineSettings settings = WithLatency(300);
    // 200 KiB at this rate is about 0.4 s of line time, so much of the answer is still on its way
    // when the target closes.
    settings.BytesPerSecond = 512 * 1024;
    const int port = Start(target.Port(), settings);
    TSocket client = ConnectTo(port);
    // Returns only at the close, so this checks that the close arrives as well as that no byte
    // before it is missing.
    EXPECT_EQ(testsupport::Fnv1aDigest(ReceiveUntilClose(client)), testsupport::Fnv1aDigest(answer));
}

TEST_F(TRelayConditionsTiming, BytesAreCountedWhenTheyLeaveTheDelayLine)
{
    // A target that speaks first, and has spoken before the relay's time runs.
    TAcceptedTarget target(std::string(100, 'a'));
    TSocket client = ConnectTo(Start(target.Port(), WithLatency(2000)));
    target.WaitWritten(1);
    const auto received = [this] {
        auto registry = Mapping_.HandlerRegistry().Lock();
        return registry.Items().empty() ? std::int64_t{-1} : registry.Items().front()->CopyCounters().TotalReceived;
    };
    // The handshake's round trip, then the answer's way down.
    const std::int64_t opened = T0 + 2000 * Ms;
    const std::int64_t arrival = opened + 1000 * Ms;
    Clock_.RunUntil([&] { return Clock_.NowMicroseconds() >= opened; }); // the relay has the answer: it is on the line
    Clock_.AdvanceTo(arrival - 1);
    Clock_.WaitIdle();
    EXPECT_EQ(received(), 0);
    EXPECT_EQ(Arrives(client, 100), arrival);
    EXPECT_EQ(received(), 100);
    EXPECT_EQ(ReceiveExactly(client, 100), std::string(100, 'a'));
}

TEST_F(TRelayFixture, StoppingEndsPairsWhoseDataIsStillOnTheLine)
{
    TTestServer target(Echo);
    const int port = Start(target.Port(), WithLatency(20000));
    TSocket waitingForHandshake = ConnectTo(port);
    // Without this wait Stop could run before a worker exists, and the test would prove nothing.
    ASSERT_TRUE(WaitUntil([&] { return Handlers() == 1; }));
    const auto start = Clock::now();
    const TActivationResult stopped = Stop();
    EXPECT_TRUE(stopped.Error.empty()) << stopped.Error;
    EXPECT_LT(Since(start), 10000ms); // not the line's twenty seconds
    EXPECT_EQ(ReceiveUntilClose(waitingForHandshake), "");
}

TEST_F(TRelayFixture, WithoutConditionsTheConnectionIsNotPaced)
{
    TTestServer target(Echo);
    TEngineSettings settings;
    settings.BytesPerSecond = 1024 * 1024;
    // A rate alone does not count as a condition, which is what selects the plain Charge pacing
    // below.
    EXPECT_FALSE(settings.Conditions.InForce());
    const int port = Start(target.Port(), settings);
    TSocket client = ConnectTo(port);
    RoundTrip(client);
    auto registry = Mapping_.HandlerRegistry().Lock();
    ASSERT_EQ(registry.Items().size(), 1u);
    EXPECT_EQ(registry.Items().front()->Pacing(), TMyDebugger::TPacing::Charge);
}
