// The relay over a line with latency, jitter and an upload of its own.
#include "engine/relay/IdMappedPortThread.h"
#include "engine/relay/MyDebugger.h"
#include "support/Bytes.h"
#include "support/RelayFixture.h"

#include <sys/socket.h>

#include <chrono>
#include <future>

using namespace engine;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

TEngineSettings WithLatency(int latencyMs, int jitterMs = 0)
{
    TEngineSettings settings;
    settings.Conditions.LatencyMs = latencyMs;
    settings.Conditions.JitterMs = jitterMs;
    return settings;
}

std::chrono::milliseconds Since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

} // namespace

TEST_F(TRelayFixture, LatencyDelaysEveryRoundTripAndOpeningCostsOneMore)
{
    TTestServer target(Echo);
    const int port = Start(target.Port(), WithLatency(200));
    const auto opened = Clock::now();
    TSocket client = ConnectTo(port);
    RoundTrip(client);
    // The handshake's round trip, then the exchange's own.
    EXPECT_GE(Since(opened), 390ms);
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        RoundTrip(client);
        EXPECT_GE(Since(start), 195ms);
        EXPECT_LT(Since(start), 5000ms); // not a second handshake, nor a stall
    }
}

TEST_F(TRelayFixture, JitteredStreamArrivesByteExactAndInOrderBothWays)
{
    TTestServer target(Echo);
    TEngineSettings settings = WithLatency(60, 80);
    settings.BytesPerSecond = 1024 * 1024;
    const int port = Start(target.Port(), settings);
    TSocket client = ConnectTo(port);
    const std::string data = testsupport::RandomBytes(512 * 1024, 9);
    auto sending = std::async(std::launch::async, [&] {
        // Small pieces, so that many chunks travel with delays of their own.
        for (std::size_t at = 0; at < data.size(); at += 1500)
            SendAll(client, std::string_view(data).substr(at, 1500));
    });
    const std::string echoed = ReceiveExactly(client, data.size());
    sending.get();
    EXPECT_EQ(testsupport::Fnv1aDigest(echoed), testsupport::Fnv1aDigest(data));
}

TEST_F(TRelayFixture, UploadAndDownloadMoveAtTheirOwnRatesAtTheSameTime)
{
    constexpr std::size_t Down = 128 * 1024;
    constexpr std::size_t Up = 64 * 1024;
    std::promise<Clock::time_point> uploaded;
    TTestServer target([&](TSocket& socket) {
        auto sending = std::async(std::launch::async, [&] { SendAll(socket, testsupport::RandomBytes(Down, 1)); });
        EXPECT_EQ(testsupport::Fnv1aDigest(ReceiveExactly(socket, Up)),
                  testsupport::Fnv1aDigest(testsupport::RandomBytes(Up, 2)));
        uploaded.set_value(Clock::now());
        sending.get();
        ReceiveUntilClose(socket);
    });
    TEngineSettings settings;
    settings.BytesPerSecond = 64 * 1024;
    settings.Conditions.UpBytesPerSecond = 32 * 1024;
    const int port = Start(target.Port(), settings);
    TSocket client = ConnectTo(port);
    const auto start = Clock::now();
    auto sending = std::async(std::launch::async, [&] { SendAll(client, testsupport::RandomBytes(Up, 2)); });
    EXPECT_EQ(testsupport::Fnv1aDigest(ReceiveExactly(client, Down)),
              testsupport::Fnv1aDigest(testsupport::RandomBytes(Down, 1)));
    const auto downloaded = Since(start);
    sending.get();
    const auto upTime = std::chrono::duration_cast<std::chrono::milliseconds>(uploaded.get_future().get() - start);
    // Two seconds each at its own rate; one line shared both ways would need four.
    EXPECT_GE(downloaded, 1800ms);
    EXPECT_GE(upTime, 1800ms);
    // One line both ways would take four seconds; a second and a half above the two of each direction is many
    // times what a loaded machine adds to two seconds of pacing.
    EXPECT_LT(std::max(downloaded, upTime), 3500ms); // wall-time: the bound is the behaviour
}

TEST_F(TRelayFixture, SingleLineSharesEachDirectionAmongAllClients)
{
    constexpr std::size_t Down = 32 * 1024;
    TTestServer target([](TSocket& socket) {
        SendAll(socket, testsupport::RandomBytes(Down, 3));
        ReceiveUntilClose(socket);
    });
    TEngineSettings settings;
    settings.BytesPerSecond = 32 * 1024;
    settings.SimulateOnLine = true;
    settings.Conditions.UpBytesPerSecond = 1024 * 1024;
    const int port = Start(target.Port(), settings);
    const auto start = Clock::now();
    std::vector<std::future<std::string>> clients;
    for (int i = 0; i < 2; ++i)
        clients.push_back(std::async(std::launch::async, [port] {
            TSocket client = ConnectTo(port);
            return ReceiveExactly(client, Down);
        }));
    for (auto& client : clients)
        EXPECT_EQ(testsupport::Fnv1aDigest(client.get()), testsupport::Fnv1aDigest(testsupport::RandomBytes(Down, 3)));
    // Two seconds of the one download line, not one for each line of its own.
    EXPECT_GE(Since(start), 1800ms);
}

TEST_F(TRelayFixture, CloseComesThroughTheDelayLineAfterTheLastByte)
{
    const std::string answer = testsupport::RandomBytes(200 * 1024, 4);
    TTestServer target([&](TSocket& socket) {
        SendAll(socket, answer);
        // Closed at once: what is still in the delay line must not be lost.
    });
    TEngineSettings settings = WithLatency(300);
    settings.BytesPerSecond = 512 * 1024;
    const int port = Start(target.Port(), settings);
    TSocket client = ConnectTo(port);
    EXPECT_EQ(testsupport::Fnv1aDigest(ReceiveUntilClose(client)), testsupport::Fnv1aDigest(answer));
}

TEST_F(TRelayFixture, BytesAreCountedWhenTheyLeaveTheDelayLine)
{
    std::promise<void> answered;
    TTestServer target([&](TSocket& socket) {
        char request = 0;
        ASSERT_EQ(socket.Receive(&request, 1), 1);
        SendAll(socket, std::string(100, 'a'));
        answered.set_value();
        ReceiveUntilClose(socket);
    });
    const int port = Start(target.Port(), WithLatency(2000));
    TSocket client = ConnectTo(port);
    SendAll(client, "?");
    answered.get_future().wait();
    const auto received = [this] {
        auto registry = Mapping_.HandlerRegistry().Lock();
        return registry.Items().empty() ? std::int64_t{-1} : registry.Items().front()->CopyCounters().TotalReceived;
    };
    // The answer is still a second away from the client.
    EXPECT_EQ(received(), 0);
    EXPECT_EQ(ReceiveExactly(client, 100), std::string(100, 'a'));
    EXPECT_TRUE(WaitUntil([&] { return received() == 100; }));
}

TEST_F(TRelayFixture, StoppingEndsPairsWhoseDataIsStillOnTheLine)
{
    TTestServer target(Echo);
    const int port = Start(target.Port(), WithLatency(20000));
    TSocket waitingForHandshake = ConnectTo(port);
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
    EXPECT_FALSE(settings.Conditions.InForce());
    const int port = Start(target.Port(), settings);
    TSocket client = ConnectTo(port);
    RoundTrip(client);
    auto registry = Mapping_.HandlerRegistry().Lock();
    ASSERT_EQ(registry.Items().size(), 1u);
    EXPECT_EQ(registry.Items().front()->Pacing(), TMyDebugger::TPacing::Charge);
}
