// Every mode (mapping, CONNECT tunnel, plain proxy request) under every kind
// of line, through real sockets: bytes intact, the line's time taken, every
// byte counted; and what a line must do beyond that: the first byte of an
// answer after one round trip and one packet, rows that add up to a shared
// line, and a change of the line on open connections.
#include "engine/relay/IdMappedPortThread.h"
#include "engine/relay/MyDebugger.h"
#include "support/Bytes.h"
#include "support/Loopback.h"
#include "support/RelayFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace engine;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

enum class TMode { Mapping, Tunnel, Request };

const char* Name(TMode mode)
{
    return mode == TMode::Mapping ? "mapping" : mode == TMode::Tunnel ? "tunnel" : "proxy request";
}

// Answers every request head with the answer that follows it, Content-Length framed.
std::string AnswerOf(std::size_t size)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" + RandomBytes(size, 5);
}

void AnsweringTarget(TSocket& socket, std::size_t size)
{
    while (!ReceiveHead(socket).empty())
        SendAll(socket, AnswerOf(size));
}

class TRelayModes : public TRelayFixture {
protected:
    int Start(TMode mode, const TEngineSettings& settings, int targetPort)
    {
        return mode == TMode::Mapping ? TRelayFixture::Start(targetPort, settings) : StartProxy(settings);
    }
    // A connection through the relay to the target, ready for requests.
    TSocket Open(TMode mode, int port, int targetPort)
    {
        TSocket client = ConnectTo(port);
        if (mode == TMode::Tunnel) {
            SendAll(client, "CONNECT 127.0.0.1:" + std::to_string(targetPort) + " HTTP/1.1\r\n\r\n");
            const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
            EXPECT_EQ(ReceiveExactly(client, established.size()), established);
        }
        return client;
    }
    static std::string Request(TMode mode, int targetPort)
    {
        const std::string target = "127.0.0.1:" + std::to_string(targetPort);
        if (mode == TMode::Request)
            return "GET http://" + target + "/f HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
        return "GET /f HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
    }
    std::int64_t Received()
    {
        std::int64_t total = 0;
        auto registry = Mapping_.HandlerRegistry().Lock();
        for (TMyDebugger* handler : registry.Items())
            total += handler->CopyCounters().TotalReceived;
        return total;
    }
};

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

} // namespace

TEST_F(TRelayModes, EveryModeOverEveryLineKeepsTheBytesTheTimeAndTheCount)
{
    constexpr std::int32_t Rate = 256 * 1024;
    constexpr std::size_t Size = 48 * 1024;
    struct TLineCase {
        const char* Name;
        std::int32_t Rate;
        TLineConditions Conditions;
    };
    const TLineCase lines[] = {
        {"none", 0, {}},
        {"rate only", Rate, {}},
        {"latency", Rate, {40, 0, std::nullopt}},
        {"upload of its own", Rate, {0, 0, 64 * 1024}},
        {"jitter", Rate, {40, 30, std::nullopt}},
    };
    TTestServer target([](TSocket& socket) { AnsweringTarget(socket, Size); });
    const std::string answer = AnswerOf(Size);
    for (const TMode mode : {TMode::Mapping, TMode::Tunnel, TMode::Request}) {
        for (const TLineCase& line : lines) {
            for (const bool single : {false, true}) {
                SCOPED_TRACE(testing::Message() << Name(mode) << ", " << line.Name << (single ? ", single line" : ""));
                TEngineSettings settings;
                settings.BytesPerSecond = line.Rate;
                settings.SimulateOnLine = single;
                settings.Conditions = line.Conditions;
                const int port = Start(mode, settings, target.Port());
                TSocket client = Open(mode, port, target.Port());
                const auto start = Clock::now();
                SendAll(client, Request(mode, target.Port()));
                const std::string got = ReceiveExactly(client, answer.size());
                const double took = Seconds(Clock::now() - start);
                EXPECT_EQ(Fnv1aDigest(got), Fnv1aDigest(answer));
                if (line.Rate > 0) {
                    EXPECT_GE(took, 0.85 * static_cast<double>(answer.size()) / line.Rate);
                }
                EXPECT_LT(took, 20.0);
                // Counted once, as it reached the client.
                EXPECT_TRUE(WaitUntil([&] { return Received() == static_cast<std::int64_t>(answer.size()); }))
                    << Received();
                Stop();
            }
        }
    }
}

TEST_F(TRelayModes, OnAnOpenConnectionTheFirstByteComesAfterOneRoundTripAndOnePacket)
{
    // Regular 3G's rates, 96000 bytes/s down and 32000 up, with a satellite's round trip: a second round trip
    // then shows with a margin far wider than a loaded machine's delays.
    constexpr std::size_t Size = 17 * 1024;
    constexpr double RoundTrip = 0.6;
    TTestServer target([](TSocket& socket) { AnsweringTarget(socket, Size); });
    TEngineSettings settings;
    settings.BytesPerSecond = 96000;
    settings.Conditions = {static_cast<std::int32_t>(RoundTrip * 1000), 0, 32000};
    for (const TMode mode : {TMode::Mapping, TMode::Request}) {
        SCOPED_TRACE(Name(mode));
        const int port = Start(mode, settings, target.Port());
        TSocket client = Open(mode, port, target.Port());
        const std::string request = Request(mode, target.Port());
        const std::string answer = AnswerOf(Size);
        SendAll(client, request);
        ASSERT_EQ(ReceiveExactly(client, answer.size()).size(), answer.size()); // the connection is open now
        const auto start = Clock::now();
        SendAll(client, request);
        ReceiveExactly(client, 1);
        const double first = Seconds(Clock::now() - start);
        ReceiveExactly(client, answer.size() - 1);
        const double last = Seconds(Clock::now() - start);
        // One round trip, one packet down (15.2 ms) and the request's own line time up.
        const double expected = RoundTrip + 1460.0 / 96000 + static_cast<double>(request.size()) / 32000;
        EXPECT_GE(first, expected - 0.005);
        // wall-time: one round trip, not two, with half of one as the margin; the bench has the exact figure
        EXPECT_LT(first, expected + RoundTrip / 2);
        EXPECT_GE(last - first, 0.8 * static_cast<double>(answer.size() - 1460) / 96000);
        Stop();
    }
}

TEST_F(TRelayModes, RowsOfASharedLineAddUpToTheLine)
{
    constexpr std::int32_t Rate = 200'000;
    constexpr int Clients = 4;
    TTestServer target([](TSocket& socket) {
        // Far more than the test waits for: the line stays busy.
        try {
            SendAll(socket, RandomBytes(4 * 1024 * 1024, 3));
        } catch (const std::exception&) {}
    });
    TEngineSettings settings;
    settings.BytesPerSecond = Rate;
    settings.SimulateOnLine = true;
    settings.Conditions.LatencyMs = 40;
    const int port = Start(TMode::Mapping, settings, target.Port());
    std::vector<TSocket> clients;
    std::vector<std::future<void>> readers;
    std::atomic<bool> done{false};
    for (int i = 0; i < Clients; ++i)
        clients.push_back(ConnectTo(port));
    for (TSocket& c : clients) {
        readers.push_back(std::async(std::launch::async, [&c, &done] {
            char buffer[65536];
            while (!done.load() && c.Receive(buffer, sizeof buffer) > 0) {}
        }));
    }
    ASSERT_TRUE(WaitUntil([&] { return Received() > 2 * Rate; }));
    double sum = 0;
    {
        auto registry = Mapping_.HandlerRegistry().Lock();
        ASSERT_EQ(registry.Items().size(), static_cast<std::size_t>(Clients));
        for (TMyDebugger* handler : registry.Items()) {
            const TMyDebugger::TCounters c = handler->CopyCounters();
            ASSERT_GT(c.LastRecvTime, 0);
            const double rate = c.LastRecvBytes * 1000.0 / static_cast<double>(c.LastRecvTime);
            EXPECT_LT(rate, 0.6 * Rate); // a share of the line, not all of it
            sum += rate;
        }
    }
    EXPECT_GT(sum, 0.75 * Rate);
    EXPECT_LT(sum, 1.25 * Rate);
    done.store(true);
    Stop();
}

TEST_F(TRelayModes, AChangeOfTheLineReachesOpenConnections)
{
    constexpr std::size_t Size = 256 * 1024;
    TTestServer target([](TSocket& socket) { AnsweringTarget(socket, Size); });
    TEngineSettings slow;
    slow.BytesPerSecond = 64 * 1024;
    slow.Conditions.LatencyMs = 20;
    for (const TMode mode : {TMode::Mapping, TMode::Request}) {
        SCOPED_TRACE(Name(mode));
        const int port = Start(mode, slow, target.Port());
        TSocket client = Open(mode, port, target.Port());
        const auto start = Clock::now();
        SendAll(client, Request(mode, target.Port()));
        const std::string answer = AnswerOf(Size);
        constexpr std::size_t Early = 8 * 1024;
        ReceiveExactly(client, Early);
        TEngineSettings fast = slow;
        fast.BytesPerSecond = 4 * 1024 * 1024;
        Mapping_.SetSettings(fast);
        EXPECT_EQ(ReceiveExactly(client, answer.size() - Early).size(), answer.size() - Early);
        // At the old rate alone it would take four seconds, at the new one from the change on a fifth of one.
        const double oldLine = static_cast<double>(answer.size()) / slow.BytesPerSecond;
        EXPECT_LT(Seconds(Clock::now() - start), oldLine / 2); // wall-time: against the old line's own time
        Stop();
    }
}
