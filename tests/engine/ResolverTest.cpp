// The outbound connects' name lookups against name servers of the test's own
// on 127.0.0.1: both families, the system resolver's words for a name without
// an address, and a server that never answers, given up at the deadline or
// the moment the connect is stopped.
#include "engine/line/ChangeBell.h"
#include "engine/net/Resolver.h"
#include "support/Loopback.h"
#include "support/NameServer.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <set>
#include <thread>

using namespace engine;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

constexpr TResolver::TDeadline Never = TResolver::TDeadline::max();

TConnectLimits Asking(const TNameServer& server)
{
    TConnectLimits limits;
    limits.NameServers = {server.Address()};
    return limits;
}

int PortOf(const TResolvedAddress& address)
{
    return ntohs(address.Family() == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(address.Storage).sin6_port
                                              : reinterpret_cast<const sockaddr_in&>(address.Storage).sin_port);
}

// The error that fn raised; fails the test when it raised none.
template <typename F>
ESocketError Raised(F fn)
{
    try {
        fn();
    } catch (const ESocketError& e) {
        return e;
    }
    ADD_FAILURE() << "no error";
    return ESocketError(0, "none");
}

std::chrono::milliseconds Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

} // namespace

TEST(TResolver, ANameResolvesForBothFamiliesAndTheConnectReachesTheOneThatListens)
{
    TNameServer names(TNameServer::TNames{{"both.example.test", {"127.0.0.1", "::1"}}});
    const TConnectLimits limits = Asking(names);
    const std::vector<TResolvedAddress> found = TResolver(limits).Resolve("Both.Example.Test", 8080, Never);
    std::set<int> families;
    for (const TResolvedAddress& address : found) {
        families.insert(address.Family());
        EXPECT_EQ(PortOf(address), 8080);
    }
    EXPECT_EQ(families, (std::set<int>{AF_INET, AF_INET6}));

    // Only IPv4 listens: whichever family comes first, the connect arrives there.
    const TSocket listener = TSocket::Listen(0, 8, "127.0.0.1");
    const TSocket client = TSocket::Connect("both.example.test", listener.LocalPort(), limits);
    int error = 0;
    EXPECT_TRUE(listener.Accept(error).Valid());
    EXPECT_EQ(client.PeerAddress(), "127.0.0.1");
}

TEST(TResolver, ANameWithoutAnAddressIsRefusedInTheSystemResolversWords)
{
    TNameServer names(TNameServer::TNames{{"empty.example.test", {}}});
    const TConnectLimits limits = Asking(names);
    const struct {
        const char* Host;
        const char* Reason;
        bool Asked;
    } cases[] = {
        {"missing.example.test", "Name or service not known", true},
        {"empty.example.test", "No address associated with hostname", true},
        // Never delegated anywhere: no server is asked.
        {"no-such-host.invalid", "Name or service not known", false},
        {"INVALID.", "Name or service not known", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Host);
        const int before = names.Queries();
        const ESocketError e = Raised([&] { TSocket::Connect(c.Host, 80, limits); });
        EXPECT_EQ(e.Reason, c.Reason);
        EXPECT_EQ(std::string(e.what()).find("Socket Error # "), 0u) << e.what();
        EXPECT_EQ(names.Queries() > before, c.Asked);
    }
}

TEST(TResolver, AServerThatNeverAnswersIsGivenUpAtTheDeadlineOrAtOnceWhenStopped)
{
    TNameServer mute;
    TConnectLimits limits = Asking(mute);
    limits.TimeoutMs = 300;
    const auto start = std::chrono::steady_clock::now();
    const ESocketError timeout = Raised([&] { TSocket::Connect("never.example.test", 80, limits); });
    const std::chrono::milliseconds timedOut = Since(start);
    EXPECT_EQ(timeout.Code, ETIMEDOUT);
    EXPECT_EQ(timeout.Reason, "Connection timed out");
    EXPECT_GE(timedOut, 300ms);
    EXPECT_LT(timedOut, 30s);
    EXPECT_GT(mute.Queries(), 0);

    // No deadline now: only the stop, from another thread, ends the lookup.
    TChangeBell bell;
    std::atomic<bool> stopped{false};
    limits.TimeoutMs = 0;
    limits.Stopped = [&stopped] { return stopped.load(); };
    limits.StopFd = bell.Fd();
    const int before = mute.Queries();
    std::chrono::steady_clock::time_point stoppedAt;
    std::thread stopper([&] {
        // Once the lookup has asked, it waits for the answer.
        ASSERT_TRUE(WaitUntil([&] { return mute.Queries() > before; }, 30s));
        stoppedAt = std::chrono::steady_clock::now();
        stopped.store(true);
        bell.Ring();
    });
    const ESocketError stop = Raised([&] { TSocket::Connect("never.example.test", 80, limits); });
    const auto returnedAt = std::chrono::steady_clock::now();
    stopper.join();
    const auto afterStop = std::chrono::duration_cast<std::chrono::milliseconds>(returnedAt - stoppedAt);
    EXPECT_EQ(stop.Code, ECONNABORTED);
    EXPECT_LT(afterStop, 10s);
    std::cout << "lookup timed out after " << timedOut.count() << " ms; ended " << afterStop.count()
              << " ms after its stop\n";
}
