// Every mode (mapping, CONNECT tunnel, plain proxy request) under every kind
// of line, through real sockets: bytes intact, the line's time taken, every
// byte counted, and rows that add up to a shared line; and on a clock of the
// test's own, the line's exact times in each mode: an answer on an open
// connection after one round trip and its line time, and a change of the
// line on an open connection.
#include "engine/relay/IdMappedPortThread.h"
#include "engine/relay/MyDebugger.h"
#include "support/Bytes.h"
#include "support/Loopback.h"
#include "support/RelayFixture.h"
#include "support/TestClockFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace engine;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Sends the same HTTP requests through the relay as a port mapping, a CONNECT tunnel and a plain
// proxy request, and checks content, timing and byte counters under different lines. TRelayModes
// hides how the modes differ: Start picks mapping or proxy, Open performs the tunnel exchange
// where needed, and Request writes the matching request line. The tests measure at the client and
// read the relay's own figures from the handler registry. The fixture holds a single relay, so
// loops over modes call Stop before the next Start.
enum class TMode { Mapping, Tunnel, Request };

const char* Name(TMode mode)
{
    return mode == TMode::Mapping ? "mapping" : mode == TMode::Tunnel ? "tunnel" : "proxy request";
}

// Answers every request head with the answer that follows it, Content-Length framed.
std::string AnswerOf(std::size_t size)
{
    // The fixed seed makes the answer depend on size alone, so the target and the test build
    // identical bytes independently.
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" + RandomBytes(size, 5);
}

// Serves one request after another on the same connection and returns when ReceiveHead gives an
// empty head. The tests that reuse an open connection depend on this loop.
void AnsweringTarget(TSocket& socket, std::size_t size)
{
    while (!ReceiveHead(socket).empty())
        SendAll(socket, AnswerOf(size));
}

class TRelayModes : public TRelayFixture {
protected:
    // Hides the base class's Start, hence the qualified call. A proxy gets no targetPort here,
    // because the client names the target in its CONNECT or request line.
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
            // Reads exactly the length of this reply, so that nothing of it is left to be mistaken
            // for the start of an answer.
            const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
            EXPECT_EQ(ReceiveExactly(client, established.size()), established);
        }
        return client;
    }
    // A plain proxy request carries the full URL, from which the relay learns the target. In the
    // other modes the target is already settled, so the path is enough.
    static std::string Request(TMode mode, int targetPort)
    {
        const std::string target = "127.0.0.1:" + std::to_string(targetPort);
        if (mode == TMode::Request)
            return "GET http://" + target + "/f HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
        return "GET /f HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
    }
    // Adds up only the handlers registered at this moment, so a caller must keep its clients
    // connected while it reads the total.
    std::int64_t Received()
    {
        std::int64_t total = 0;
        auto registry = Mapping_.HandlerRegistry().Lock();
        for (TMyDebugger* handler : registry.Items())
            total += handler->CopyCounters().TotalReceived;
        return total;
    }
};

// Fractional seconds, without the rounding to whole milliseconds that would blur the short times
// measured here.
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
    // The conditions are latency, jitter and upload rate, in that order; std::nullopt sets no
    // upload rate of its own. A rate of 0 is the unlimited line.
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
            // With one client there is nobody to share the line with, so the same time bound holds
            // for both settings.
            for (const bool single : {false, true}) {
                SCOPED_TRACE(testing::Message() << Name(mode) << ", " << line.Name << (single ? ", single line" : ""));
                TEngineSettings settings;
                settings.BytesPerSecond = line.Rate;
                settings.SimulateOnLine = single;
                settings.Conditions = line.Conditions;
                const int port = Start(mode, settings, target.Port());
                TSocket client = Open(mode, port, target.Port());
                // Started after Open, so the tunnel's CONNECT exchange is not part of the time.
                const auto start = Clock::now();
                SendAll(client, Request(mode, target.Port()));
                const std::string got = ReceiveExactly(client, answer.size());
                const double took = Seconds(Clock::now() - start);
                EXPECT_EQ(Fnv1aDigest(got), Fnv1aDigest(answer));
                // 48 KiB at 256 KiB/s is about 0.19 s, which makes the bound about 0.16 s. The
                // unlimited line has no line time to check, and its rate of 0 must not become a
                // divisor.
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

TEST_F(TRelayModes, RowsOfASharedLineAddUpToTheLine)
{
    constexpr std::int32_t Rate = 200'000;
    constexpr int Clients = 4;
    TTestServer target([](TSocket& socket) {
        // Far more than the test waits for: the line stays busy.
        try {
            // Four clients ask for 16 MiB together, some 84 s at this rate. The send is therefore
            // cut off when the relay stops, and the exception is expected.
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
    // A second loop, because the readers keep references into the vector: another push_back could
    // move the sockets away under them.
    for (TSocket& c : clients) {
        readers.push_back(std::async(std::launch::async, [&c, &done] {
            char buffer[65536];
            while (!done.load() && c.Receive(buffer, sizeof buffer) > 0) {}
        }));
    }
    // 400,000 bytes are about two seconds of the shared line, which gives the handlers' latest
    // rates time to settle.
    ASSERT_TRUE(WaitUntil([&] { return Received() > 2 * Rate; }));
    double sum = 0;
    {
        // The registry is locked only within this block and released before Stop, which has to
        // empty it.
        auto registry = Mapping_.HandlerRegistry().Lock();
        ASSERT_EQ(registry.Items().size(), static_cast<std::size_t>(Clients));
        for (TMyDebugger* handler : registry.Items()) {
            const TMyDebugger::TCounters c = handler->CopyCounters();
            ASSERT_GT(c.LastRecvTime, 0);
            // Bytes over milliseconds, scaled to bytes per second. The assertion above keeps a
            // handler without a measured interval from dividing by zero.
            const double rate = c.LastRecvBytes * 1000.0 / static_cast<double>(c.LastRecvTime);
            // An even share would be 50,000 bytes/s. The limit of 120,000 tolerates uneven sharing
            // but catches a handler that reports the rate of the whole line.
            EXPECT_LT(rate, 0.6 * Rate); // a share of the line, not all of it
            sum += rate;
        }
    }
    EXPECT_GT(sum, 0.75 * Rate);
    EXPECT_LT(sum, 1.25 * Rate);
    // A reader blocked in Receive sees the flag only once that call returns; Stop disconnects the
    // clients and so ends the call.
    done.store(true);
    Stop();
}

namespace {

// What a line carried so far one way, to tell when its next bytes are
// through: it carries the remainder of each division on, so that only the
// whole is exact.
class TTally {
public:
    explicit TTally(std::int64_t bytesPerSecond) : Rate_(bytesPerSecond) {}
    // The line time of the next n bytes, counted as carried.
    std::int64_t Carry(std::size_t n)
    {
        const std::int64_t time = LineTime(Carried_ + n, Rate_) - LineTime(Carried_, Rate_);
        Carried_ += n;
        return time;
    }
    // The same, not counted.
    std::int64_t Of(std::size_t n) const { return LineTime(Carried_ + n, Rate_) - LineTime(Carried_, Rate_); }

private:
    std::int64_t Rate_;
    std::size_t Carried_ = 0;
};

// The same modes on a clock of the test's own, with the line's exact times.
class TRelayModesTiming : public TOnTestClock<TRelayModes>, public testing::WithParamInterface<TMode> {
protected:
    // A connection through the relay to the target, ready for requests; a
    // tunnel's own answer is counted as carried down.
    TSocket Open(int port, int targetPort, TTally& down)
    {
        TSocket client = ConnectTo(port);
        if (GetParam() == TMode::Tunnel) {
            SendAll(client, "CONNECT 127.0.0.1:" + std::to_string(targetPort) + " HTTP/1.1\r\n\r\n");
            const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
            Arrives(client, established.size());
            EXPECT_EQ(ReceiveExactly(client, established.size()), established);
            down.Carry(established.size());
        }
        return client;
    }
};

std::string ModeName(const testing::TestParamInfo<TMode>& info)
{
    return info.param == TMode::Mapping ? "Mapping" : info.param == TMode::Tunnel ? "Tunnel" : "Request";
}

} // namespace

TEST_P(TRelayModesTiming, OnAnOpenConnectionAnAnswerComesAfterARoundTripAndItsLineTime)
{
    // Regular 3G: 96000 bytes/s down, 32000 up, a 100 ms round trip.
    TEngineSettings settings;
    settings.BytesPerSecond = 96000;
    settings.Conditions = {100, 0, 32000};
    TAnsweringTarget target(12 * Packet);
    TTally up(32000);
    TTally down(96000);
    const int port = Start(GetParam(), settings, target.Port());
    TSocket client = Open(port, target.Port(), down);
    const std::string request = Request(GetParam(), target.Port());
    SendAll(client, request);
    Arrives(client, target.Answer().size());
    EXPECT_EQ(ReceiveExactly(client, target.Answer().size()), target.Answer()); // the connection is open now
    up.Carry(target.HeadBytes.load());
    down.Carry(target.Answer().size());

    const std::int64_t sent = Clock_.NowMicroseconds();
    SendAll(client, request);
    const std::int64_t first = Arrives(client, 1);
    const std::int64_t atTarget = sent + up.Carry(target.HeadBytes.load() / 2) + 50 * Ms;
    // One packet down and half the round trip; the rest of the answer at the line's pace.
    EXPECT_EQ(first, atTarget + down.Of(Packet) + 50 * Ms);
    EXPECT_EQ(Arrives(client, target.Answer().size()), atTarget + down.Of(target.Answer().size()) + 50 * Ms);
    EXPECT_EQ(ReceiveExactly(client, target.Answer().size()), target.Answer());
}

TEST_P(TRelayModesTiming, AChangeOfTheLineAppliesToAnOpenConnectionFromItsNextPiece)
{
    // A packet takes 10 ms at 146000 bytes/s and 20 ms at half that; each way holds it 10 ms.
    TAnsweringTarget target(10 * Packet);
    TEngineSettings settings;
    settings.BytesPerSecond = 146000;
    settings.Conditions = {20, 0, 146000};
    TTally down(146000);
    const int port = Start(GetParam(), settings, target.Port());
    TSocket client = Open(port, target.Port(), down);
    SendAll(client, Request(GetParam(), target.Port()));
    const std::int64_t first = Arrives(client, 1);
    // By now the line has taken four packets ahead (what it carries in 10 ms
    // and the two that are read ahead); they keep their figures, the six
    // after them take 20 ms each.
    settings.BytesPerSecond = 73000;
    Mapping_.SetSettings(settings);
    EXPECT_EQ(Arrives(client, 10 * Packet), first + 3 * 10 * Ms + 6 * 20 * Ms);
    EXPECT_EQ(ReceiveExactly(client, 10 * Packet), target.Answer());
}

INSTANTIATE_TEST_SUITE_P(Modes, TRelayModesTiming, testing::Values(TMode::Mapping, TMode::Tunnel, TMode::Request),
                         ModeName);
