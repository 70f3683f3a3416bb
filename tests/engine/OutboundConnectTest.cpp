// The relay's outbound connects: targets looked up at a name server of the
// test's own, and targets that never answer, whose name is never answered or
// whose connect is never accepted. These are given up once the connect
// time-out has passed (the proxy's 502, a mapping's close, the failure's
// reason), and a stop ends the workers stuck in them at once.
#include "engine/relay/IdMappedPortThread.h"
#include "support/Loopback.h"
#include "support/NameServer.h"
#include "support/RelayFixture.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <iostream>

using namespace engine;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

std::chrono::milliseconds Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// A receive that waits longer than this is a hang, not a slow machine.
void GuardReceives(const TSocket& socket)
{
    const timeval limit{30, 0};
    ::setsockopt(socket.Fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

std::string Get(const std::string& hostAndPort)
{
    return "GET http://" + hostAndPort + "/ HTTP/1.1\r\nHost: " + hostAndPort + "\r\n\r\n";
}

struct TStuck {
    const char* What;
    bool Proxy;
    bool ByName; // the name is never answered; else the connect is never accepted
};

constexpr TStuck StuckCases[] = {
    {"proxy, lookup", true, true},
    {"proxy, connect", true, false},
    {"mapping, lookup", false, true},
    {"mapping, connect", false, false},
};

class TOutboundConnectTest : public TRelayFixture {
protected:
    // Starts the relay towards host and port (a mapping), or as a proxy; its port.
    int StartTowards(bool proxy, const std::string& host, int port, TEngineSettings settings)
    {
        settings.NameServers = {Names_.Address()};
        TActivationRequest request;
        request.WantActive = true;
        request.Settings = settings;
        request.ListenPort = 0;
        request.Proxy = proxy;
        request.MappedHost = host;
        request.MappedPort = port;
        const TActivationResult result = Mapping_.Activate(request);
        EXPECT_TRUE(result.Active) << result.Error;
        return Mapping_.Relay().BoundPort();
    }
    std::string Host(const TStuck& c) const { return c.ByName ? "never.example.test" : "127.0.0.1"; }
    int Port(const TStuck& c) const { return c.ByName ? 80 : Unanswered_.Port(); }
    // A client of the relay, its request sent when the relay is a proxy.
    TSocket Client(const TStuck& c, int relayPort)
    {
        TSocket client = ConnectTo(relayPort);
        GuardReceives(client);
        if (c.Proxy)
            SendAll(client, Get(Host(c) + ":" + std::to_string(Port(c))));
        return client;
    }
    // Whether every worker is on its way to its target: past its request, looking up or connecting.
    bool AllUnderWay(std::size_t clients)
    {
        auto workers = Mapping_.Relay().Workers().Lock();
        if (workers.Items().size() != clients)
            return false;
        for (const auto& worker : workers.Items())
            if (worker->Target().empty())
                return false;
        return true;
    }

    TNameServer Names_;
    TUnansweredPort Unanswered_;
};

} // namespace

TEST_F(TOutboundConnectTest, AProxysTargetIsLookedUpAtTheNameServerOfTheSettings)
{
    TNameServer names(TNameServer::TNames{{"site.example.test", {"127.0.0.1"}}});
    TTestServer site([](TSocket& socket) {
        ReceiveHead(socket);
        SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
    });
    TEngineSettings settings;
    settings.NameServers = {names.Address()};
    TSocket client = ConnectTo(StartProxy(settings));
    GuardReceives(client);
    SendAll(client, Get("site.example.test:" + std::to_string(site.Port())));
    const std::string answer = ReceiveUntilClose(client);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\nhello")) << answer;
    EXPECT_GT(names.Queries(), 0);
}

TEST_F(TOutboundConnectTest, ATargetThatNeverAnswersIsGivenUpAsTimedOutAfterTheTimeOut)
{
    TEngineSettings settings;
    settings.Conditions.ConnectTimeoutMs = 300;
    ASSERT_FALSE(settings.Conditions.InForce()); // not a line condition: the line is the one it always was
    for (const TStuck& c : StuckCases) {
        SCOPED_TRACE(c.What);
        const int port = StartTowards(c.Proxy, Host(c), Port(c), settings);
        const auto start = std::chrono::steady_clock::now();
        TSocket client = Client(c, port);
        const std::string answer = ReceiveUntilClose(client);
        const std::chrono::milliseconds took = Since(start);
        const std::string failure =
            "cannot connect to " + Host(c) + " port " + std::to_string(Port(c)) + ": Connection timed out";
        if (c.Proxy) {
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << answer;
            EXPECT_TRUE(answer.ends_with("\r\n\r\n" + failure + "\n")) << answer;
        } else {
            EXPECT_EQ(answer, ""); // closed, as for any target that cannot be reached
        }
        EXPECT_GE(took, 300ms);
        EXPECT_LT(took, 30s);
        const auto last = Mapping_.ConnectFailures().Last();
        ASSERT_TRUE(last.has_value());
        EXPECT_EQ(FailureLine(*last), failure);
        EXPECT_FALSE(Stop().Active);
    }
}

TEST_F(TOutboundConnectTest, AStopEndsAHundredClientsStuckInLookupsOrConnectsAtOnce)
{
    constexpr std::size_t Clients = 100;
    for (const TStuck& c : StuckCases) {
        SCOPED_TRACE(c.What);
        // At the default time-out every client is still stuck when the stop comes.
        const int port = StartTowards(c.Proxy, Host(c), Port(c), {});
        const int queriesBefore = Names_.Queries();
        std::vector<TSocket> clients;
        for (std::size_t i = 0; i < Clients; ++i)
            clients.push_back(Client(c, port));
        ASSERT_TRUE(WaitUntil([&] { return AllUnderWay(Clients); }, 30s));
        // Each lookup asks for both families; then it waits for the answers.
        if (c.ByName) {
            ASSERT_TRUE(WaitUntil([&] { return Names_.Queries() - queriesBefore >= 2 * int{Clients}; }, 30s));
        }
        const auto start = std::chrono::steady_clock::now();
        const TActivationResult stopped = Stop();
        const std::chrono::milliseconds took = Since(start);
        EXPECT_EQ(stopped.Error, "");
        EXPECT_FALSE(stopped.Active);
        EXPECT_EQ(Mapping_.Relay().Workers().Count(), 0u);
        EXPECT_LT(took, 10s);
        // The relay's own stop is no failure of the target.
        EXPECT_EQ(Mapping_.ConnectFailures().Last(), std::nullopt);
        std::cout << "stop with " << Clients << " clients stuck (" << c.What << "): " << took.count() << " ms\n";
    }
}
