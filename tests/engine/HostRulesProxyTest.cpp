// Host rules in proxy mode through real sockets: a host spared while another
// takes the line, a host on a line of its own, blocked hosts answered at once,
// black holes that swallow requests until the client or the relay gives up,
// a kept-alive connection following each host's rule, and the rules in force
// when each request arrives, a request crossing only its host's line, and the
// first matching rule winning.
#include "support/Bytes.h"
#include "support/Loopback.h"
#include "support/RelayFixture.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <future>

using namespace engine;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

using SteadyClock = std::chrono::steady_clock;

double SecondsFrom(SteadyClock::time_point start)
{
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// Answers every request with size bytes. It listens on every address, so
// 127.0.0.2 and 127.0.0.3 are two hosts for the rules and one server here.
std::string SizedAnswer(std::size_t size)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" + RandomBytes(size, 4);
}

class THostRulesProxyTest : public TRelayFixture {
protected:
    static constexpr std::size_t Size = 128 * 1024;

    THostRulesProxyTest()
        : Server_([](TSocket& socket) {
              while (!ReceiveHead(socket).empty())
                  SendAll(socket, SizedAnswer(Size));
          })
    {}

    int StartWithRules(const std::vector<std::string>& rules, std::int32_t bytesPerSecond = 0)
    {
        std::vector<THostRule> parsed;
        for (const std::string& text : rules) {
            std::string error;
            const std::optional<THostRule> rule = ParseHostRule(text, &error);
            EXPECT_TRUE(rule) << error;
            if (rule)
                parsed.push_back(*rule);
        }
        Mapping_.HostRules().Set(parsed);
        TEngineSettings settings;
        settings.BytesPerSecond = bytesPerSecond;
        settings.SimulateOnLine = true;
        return StartProxy(settings);
    }
    std::string Get(const std::string& host) const { return Get(host, Server_.Port()); }
    static std::string Get(const std::string& host, int port)
    {
        const std::string target = host + ":" + std::to_string(port);
        return "GET http://" + target + "/f HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
    }
    std::string Connect(const std::string& host) const
    {
        return "CONNECT " + host + ":" + std::to_string(Server_.Port()) + " HTTP/1.1\r\n\r\n";
    }
    // Seconds until the whole answer of one request for host came through the proxy at port.
    double Download(int port, const std::string& host) const
    {
        TSocket client = ConnectTo(port);
        const auto start = SteadyClock::now();
        SendAll(client, Get(host));
        const std::string answer = SizedAnswer(Size);
        EXPECT_EQ(ReceiveExactly(client, answer.size()), answer);
        return SecondsFrom(start);
    }

    TTestServer Server_;
};

TEST_F(THostRulesProxyTest, AFullHostIsNotSlowedWhileAnotherTakesTheLine)
{
    const int port = StartWithRules({"127.0.0.2=full"}, 64 * 1024);
    auto slow = std::async(std::launch::async, [&] { return Download(port, "127.0.0.3"); });
    const double spared = Download(port, "127.0.0.2");
    const double lined = slow.get();
    EXPECT_GT(lined, 1.5); // two seconds on the line
    // wall-time: against the line's own time, twenty times what the spared host takes on a loaded machine
    EXPECT_LT(spared, lined / 2);
    Stop();
}

TEST_F(THostRulesProxyTest, ARateGivesTheRulesHostsALineOfTheirOwnThatTheyShare)
{
    const int port = StartWithRules({"127.0.0.3=128KB"});
    const double unruled = Download(port, "127.0.0.2");
    auto first = std::async(std::launch::async, [&] { return Download(port, "127.0.0.3"); });
    const double second = Download(port, "127.0.0.3");
    // Alone each would take one second; sharing the rule's line, two.
    const double shared = std::max(first.get(), second);
    EXPECT_GT(shared, 1.6);
    EXPECT_LT(unruled, shared / 2); // wall-time: against the rule's line, far from what the unruled host takes
    Stop();
}

TEST_F(THostRulesProxyTest, ABlockedHostIsAnswered502AtOnceForRequestsAndTunnels)
{
    const int port = StartWithRules({"127.0.0.2=block"}, 64 * 1024);
    for (const std::string& request : {Get("127.0.0.2"), Connect("127.0.0.2")}) {
        SCOPED_TRACE(request.substr(0, request.find('\r')));
        TSocket client = ConnectTo(port);
        const auto start = SteadyClock::now();
        SendAll(client, request);
        const std::string answer = ReceiveUntilClose(client);
        // hang guard: a refusal that waited for anything (a connection, the line) would show as a stall.
        EXPECT_LT(SecondsFrom(start), 10.0);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << answer;
        EXPECT_TRUE(answer.ends_with("\r\n\r\nblocked by rule 127.0.0.2\n")) << answer;
    }
    EXPECT_EQ(Server_.Accepted(), 0);
    Stop();
}

TEST_F(THostRulesProxyTest, ABlackHoleSwallowsRequestsAndTunnelsUntilTheRelayStops)
{
    const int port = StartWithRules({"127.0.0.2=blackhole"});
    TSocket request = ConnectTo(port);
    SendAll(request, Get("127.0.0.2"));
    TSocket tunnel = ConnectTo(port);
    SendAll(tunnel, Connect("127.0.0.2"));
    // A bounded look for what must not happen: no answer, no 200, no close.
    pollfd fds[2] = {{request.Fd(), POLLIN, 0}, {tunnel.Fd(), POLLIN, 0}};
    EXPECT_EQ(::poll(fds, 2, 500), 0);
    EXPECT_EQ(Server_.Accepted(), 0);

    const auto start = SteadyClock::now();
    Stop();
    EXPECT_EQ(ReceiveUntilClose(request), "");
    EXPECT_EQ(ReceiveUntilClose(tunnel), "");
    EXPECT_LT(SecondsFrom(start), 10.0); // hang guard: swallowed requests do not hold the stop
}

TEST_F(THostRulesProxyTest, AKeptAliveConnectionMovesToEachHostsRule)
{
    const int port = StartWithRules({"127.0.0.2=full"}, 64 * 1024);
    TSocket client = ConnectTo(port);
    const std::string answer = SizedAnswer(Size);
    const auto fetch = [&](const std::string& host) {
        const auto start = SteadyClock::now();
        SendAll(client, Get(host));
        EXPECT_EQ(ReceiveExactly(client, answer.size()), answer);
        return SecondsFrom(start);
    };
    const double before = fetch("127.0.0.2");
    const double lined = fetch("127.0.0.3");
    const double after = fetch("127.0.0.2");
    EXPECT_GT(lined, 1.5); // two seconds on the line
    // wall-time: against the line's own time, twenty times what a spared fetch takes on a loaded machine
    EXPECT_LT(before, lined / 2);
    EXPECT_LT(after, lined / 2); // wall-time: the same
    Stop();
}

// Answers every request with a small answer, so that a slow line's time is its round trip.
class TSmallServer : public TTestServer {
public:
    static constexpr std::size_t Body = 1000;
    TSmallServer()
        : TTestServer([](TSocket& socket) {
              while (!ReceiveHead(socket).empty())
                  SendAll(socket, SizedAnswer(Body));
          })
    {}
    static std::size_t AnswerSize() { return SizedAnswer(Body).size(); }
};

// Seconds from sending request on client until the first byte of its answer,
// and the rest of that answer read.
double FirstByte(const TSocket& client, const std::string& request, std::size_t answerSize)
{
    const auto start = SteadyClock::now();
    SendAll(client, request);
    EXPECT_EQ(ReceiveExactly(client, 1).size(), 1u);
    const double first = SecondsFrom(start);
    EXPECT_EQ(ReceiveExactly(client, answerSize - 1).size(), answerSize - 1);
    return first;
}

TEST_F(THostRulesProxyTest, ARequestCrossesOnlyItsHostsLineNotTheMainOne)
{
    // GPRS's rates as the main line, with a round trip of two seconds: nothing here crosses it, so it costs
    // no time, and it is far longer than what a first byte takes on a loaded machine.
    constexpr double MainRoundTrip = 2.0;
    std::vector<THostRule> rules;
    for (const char* text : {"127.0.0.2=full", "127.0.0.3=Regular 3G", "127.0.0.4=1Mbit"})
        rules.push_back(*ParseHostRule(text, nullptr));
    Mapping_.HostRules().Set(rules);
    TEngineSettings settings;
    settings.BytesPerSecond = 6400;
    settings.Conditions = {static_cast<std::int32_t>(MainRoundTrip * 1000), 0, 2560};
    const int port = StartProxy(settings);
    const TSmallServer server;
    const std::size_t size = TSmallServer::AnswerSize();
    TSocket spared = ConnectTo(port);
    TSocket profiled = ConnectTo(port);
    TSocket rated = ConnectTo(port);
    // Nothing of the main line's round trip, neither for the connection nor for the request: either would
    // take a whole one, or two.
    // wall-time: against the main line's round trip, ten times more than the first byte takes without it
    EXPECT_LT(FirstByte(spared, Get("127.0.0.2", server.Port()), size), MainRoundTrip / 2);
    EXPECT_LT(FirstByte(rated, Get("127.0.0.4", server.Port()), size), MainRoundTrip / 2); // wall-time: the same
    // The rule's own line costs its whole round trip (100 ms), on a new
    // connection one more for the connection to the host.
    EXPECT_GE(FirstByte(profiled, Get("127.0.0.3", server.Port()), size), 0.2);
    EXPECT_GE(FirstByte(profiled, Get("127.0.0.3", server.Port()), size), 0.1);
    Stop();
}

TEST_F(THostRulesProxyTest, EachRequestOfAKeptAliveConnectionFollowsTheRulesInForceWhenItArrives)
{
    const int port = StartWithRules({"127.0.0.3=full"});
    const TSmallServer server;
    const std::size_t size = TSmallServer::AnswerSize();
    const std::string request = Get("127.0.0.3", server.Port());
    TSocket client = ConnectTo(port);
    FirstByte(client, request, size);
    // GPRS with a round trip of two seconds, so that being off its line shows with a wide margin.
    THostRule slow = *ParseHostRule("127.0.0.3=GPRS", nullptr);
    slow.LatencyMs = 2000;
    Mapping_.HostRules().Set({slow});
    const double ruled = FirstByte(client, request, size);
    EXPECT_GE(ruled, 2.0);
    Mapping_.HostRules().Set({});
    // Off the rule's line again, although its connection to the host stays.
    // wall-time: against the rule's round trip, ten times more than the first byte takes without it
    EXPECT_LT(FirstByte(client, request, size), ruled / 2);
    EXPECT_EQ(server.Accepted(), 1);
    Stop();
}

TEST_F(THostRulesProxyTest, TheFirstMatchingRuleWins)
{
    const int port = StartWithRules({"127.0.0.2=block", "127.0.0.2=full"});
    TSocket blocked = ConnectTo(port);
    SendAll(blocked, Get("127.0.0.2"));
    EXPECT_TRUE(ReceiveUntilClose(blocked).starts_with("HTTP/1.1 502"));

    Mapping_.HostRules().Set({*ParseHostRule("127.0.0.2:" + std::to_string(Server_.Port()) + "=full", nullptr),
                              *ParseHostRule("127.0.0.2=block", nullptr)});
    Download(port, "127.0.0.2"); // the whole answer, not the 502 of the rule that is second now
    Stop();
}

} // namespace
