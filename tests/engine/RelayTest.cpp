#include "RelayFixture.h"
#include "engine/IdMappedPortThread.h"
#include "engine/MyDebugger.h"

#include <sys/socket.h>

#include <chrono>
#include <future>
#include <thread>

using namespace engine;
using namespace testsupport;

TEST_F(TRelayFixture, ManyClientsAreRelayedByteExactBothWays)
{
    TTestServer target(Echo);
    const int port = Start(target.Port());
    constexpr std::size_t Size = 3 << 20;
    std::vector<std::thread> clients;
    std::vector<std::string> sent(4), received(4);
    for (unsigned i = 0; i < 4; ++i) {
        clients.emplace_back([&, i] {
            sent[i] = RandomBytes(Size, i + 1);
            TSocket client = ConnectTo(port);
            std::thread writer([&] { SendAll(client, sent[i]); });
            received[i] = ReceiveExactly(client, Size);
            writer.join();
        });
    }
    for (std::thread& c : clients)
        c.join();
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(Md5Like(received[i]), Md5Like(sent[i])) << "client " << i;
    EXPECT_EQ(target.Accepted(), 4);
}

TEST_F(TRelayFixture, ChunkSizeFollowsTheLineSpeed)
{
    TTestServer target(Echo);
    const std::pair<int, int> cases[] = {{9, 9}, {16000, 16000}, {32768, 32768}, {13107200, 32768}, {0, 32768}};
    for (const auto& [speed, chunk] : cases) {
        SCOPED_TRACE(speed);
        TEngineSettings settings;
        settings.BytesPerSecond = speed;
        const int port = Start(target.Port(), settings);
        {
            TSocket client = ConnectTo(port);
            RoundTrip(client);
            auto registry = Mapping.HandlerRegistry().Lock();
            ASSERT_EQ(registry.Items().size(), 1u);
            TMyDebugger* handler = registry.Items().front();
            EXPECT_EQ(handler->BytesPerSecond, speed);
            EXPECT_EQ(handler->PeerThread->Connection().RecvChunkSize, chunk);
            EXPECT_EQ(handler->PeerThread->OutboundClient()->RecvChunkSize, chunk);
            EXPECT_EQ(handler->MappedTarget, "127.0.0.1:" + std::to_string(target.Port()));
        }
        EXPECT_FALSE(Stop().Active);
    }
}

TEST_F(TRelayFixture, RefusedTargetClosesTheClientAndTheRelayStaysActive)
{
    int closedPort = 0;
    {
        TSocket probe = TSocket::Listen(0, 1);
        closedPort = probe.LocalPort();
    }
    const int port = Start(closedPort);
    for (int i = 0; i < 2; ++i) {
        TSocket client = ConnectTo(port);
        EXPECT_EQ(ReceiveUntilClose(client), "");
    }
    EXPECT_TRUE(Mapping.Relay().Active());
}

TEST_F(TRelayFixture, HalfCloseEndsBothConnectionsAndTheAnswerIsLost)
{
    std::promise<std::string> targetGot;
    TTestServer target([&](TSocket& socket) {
        targetGot.set_value(ReceiveUntilClose(socket));
        SendAll(socket, "too late"); // the relay has closed: nobody reads this
    });
    const int port = Start(target.Port());
    TSocket client = ConnectTo(port);
    SendAll(client, "hello");
    ::shutdown(client.Fd(), SHUT_WR);
    EXPECT_EQ(ReceiveUntilClose(client), "");
    EXPECT_EQ(targetGot.get_future().get(), "hello");
}

TEST_F(TRelayFixture, DeactivationDisconnectsClientsAndEndsEveryWorker)
{
    TTestServer target(Echo);
    const int port = Start(target.Port());
    std::vector<TSocket> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(ConnectTo(port));
        RoundTrip(clients.back());
    }
    EXPECT_EQ(Mapping.Relay().Workers().Count(), 3u);
    const TActivationResult result = Stop();
    EXPECT_FALSE(result.Active);
    EXPECT_EQ(result.Error, "");
    EXPECT_EQ(Mapping.Relay().Workers().Count(), 0u);
    EXPECT_TRUE(Mapping.HandlerRegistry().Lock().Items().empty());
    for (const TSocket& client : clients)
        EXPECT_EQ(ReceiveUntilClose(client), "");
}

TEST_F(TRelayFixture, PortInUseFailsWithItsMessageAndStaysInactive)
{
    TSocket taken = TSocket::Listen(0, 1);
    TActivationRequest request;
    request.WantActive = true;
    request.ListenPort = taken.LocalPort();
    const TActivationResult result = Mapping.Activate(request);
    EXPECT_FALSE(result.Active);
    EXPECT_EQ(result.Error, "Could not bind socket. Address and port are already in use.");
}

TEST_F(TRelayFixture, ReactivationListensOnTheNewPort)
{
    TTestServer target(Echo);
    const int first = Start(target.Port());
    EXPECT_FALSE(Stop().Active);
    int second = 0;
    {
        TSocket probe = TSocket::Listen(0, 1);
        second = probe.LocalPort();
    }
    EXPECT_EQ(Start(target.Port(), {}, second), second);
    TSocket client = ConnectTo(second);
    RoundTrip(client);
    EXPECT_THROW(ConnectTo(first), ESocketError);
}

TEST_F(TRelayFixture, ThrottledDownloadTakesAtLeastItsLineTime)
{
    const std::string payload = RandomBytes(60000, 7);
    TTestServer target([&](TSocket& socket) { SendAll(socket, payload); ReceiveUntilClose(socket); });
    TEngineSettings settings;
    settings.BytesPerSecond = 40000;
    const int port = Start(target.Port(), settings);
    TSocket client = ConnectTo(port);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Md5Like(ReceiveExactly(client, payload.size())), Md5Like(payload));
    // 1.5 s of line time: each chunk is held for its time before it is passed on.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
}

TEST_F(TRelayFixture, HostWithAProtocolIsRefusedAndChangesNothing)
{
    for (const char* host : {"http://example.com", "HTTPS://x", "ftp://a:21", "abc://"}) {
        TActivationRequest request;
        request.WantActive = true;
        request.MappedHost = host;
        request.Settings.BytesPerSecond = 123;
        const TActivationResult result = Mapping.Activate(request);
        EXPECT_TRUE(result.HostRefused) << host;
        EXPECT_FALSE(result.Active);
        EXPECT_EQ(Mapping.Settings().BytesPerSecond, 0);
    }
    EXPECT_FALSE(TPortMapping::HasProtocol("127.0.0.1"));
    EXPECT_FALSE(TPortMapping::HasProtocol("example.com:/x"));
}

TEST_F(TRelayFixture, SamePortIsFreeAgainRightAfterServingClients)
{
    TTestServer target(Echo);
    const int port = Start(target.Port());
    {
        TSocket client = ConnectTo(port);
        RoundTrip(client);
        EXPECT_FALSE(Stop().Active); // the relay closes first: its side lingers in TIME_WAIT
    }
    EXPECT_EQ(Start(target.Port(), {}, port), port);
}
