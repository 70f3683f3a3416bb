// IPv6 targets, clients of both address families, one bound address, and the
// reason a target could not be reached.
#include "engine/relay/IdMappedPortThread.h"
#include "engine/relay/MyDebugger.h"
#include "support/RelayFixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>

using namespace engine;
using namespace testsupport;

namespace {

// Has to be a macro: GTEST_SKIP returns from the function it stands in, so it must expand inside
// the test body itself. In a helper function it would only leave the helper and the test would run
// on.
#define SKIP_WITHOUT_IPV6()                                                                                            \
    if (!HasIPv6Loopback())                                                                                            \
    GTEST_SKIP() << "this machine has no IPv6 loopback (::1): the IPv6 cases cannot run here"

// A listening socket of one family only, as a server that is bound to one
// address (or another program that holds a port) has it, on a port the
// system picks.
TSocket ListenOnly(int family, bool anyAddress = false)
{
    TSocket socket(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    // Has room for an address of either family. Zeroing it leaves the port at 0, which makes bind
    // pick a free one.
    sockaddr_storage address{};
    socklen_t length = 0;
    // IPV6_V6ONLY must be set before bind. Without it a listener on in6addr_any could take IPv4
    // clients as well and would no longer stand for one family.
    if (family == AF_INET6) {
        ::setsockopt(socket.Fd(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        auto& a6 = reinterpret_cast<sockaddr_in6&>(address);
        a6.sin6_family = AF_INET6;
        a6.sin6_addr = anyAddress ? in6addr_any : in6addr_loopback;
        length = sizeof a6;
    } else {
        auto& a4 = reinterpret_cast<sockaddr_in&>(address);
        a4.sin_family = AF_INET;
        a4.sin_addr.s_addr = htonl(INADDR_ANY);
        length = sizeof a4;
    }
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns a socket.
    EXPECT_EQ(::bind(socket.Fd(), reinterpret_cast<const sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(socket.Fd(), 16), 0);
    return socket;
}

// Echoes every client of a listener on ::1 only, one after the other.
class TIPv6EchoTarget {
public:
    // The listener is bound before the thread starts, so Port() is valid as soon as the object
    // exists, and a client that connects before the first accept waits in the backlog.
    TIPv6EchoTarget() : Listener_(ListenOnly(AF_INET6))
    {
        Thread_ = std::thread([this] {
            while (!Stop_.load()) {
                // The wait is bounded so that the loop gets to look at Stop_ again; in a plain
                // blocking accept the thread would never see it and the join in the destructor
                // would hang.
                if (!Listener_.WaitAcceptable(20))
                    continue;
                int error = 0;
                TSocket client = Listener_.Accept(error);
                if (client.Valid())
                    Echo(client);
            }
        });
    }
    ~TIPv6EchoTarget()
    {
        // The flag comes before the join, or the loop would not end. The join itself is needed
        // because destroying a thread that is still joinable terminates the program.
        Stop_.store(true);
        Thread_.join();
    }
    int Port() const { return Listener_.LocalPort(); }

private:
    TSocket Listener_;
    std::atomic<bool> Stop_{false};
    std::thread Thread_;
};

class TDualStackTest : public TRelayFixture {
protected:
    int StartTo(const std::string& host, int targetPort, const TEngineSettings& settings = {},
                const std::string& bindAddress = {})
    {
        TActivationRequest request;
        request.WantActive = true;
        request.Settings = settings;
        request.ListenPort = 0;
        request.BindAddress = bindAddress;
        request.MappedHost = host;
        request.MappedPort = targetPort;
        const TActivationResult result = Mapping_.Activate(request);
        EXPECT_TRUE(result.Active) << result.Error;
        return Mapping_.Relay().BoundPort();
    }
};

} // namespace

TEST_F(TDualStackTest, TargetOnlyOnTheIPv6LoopbackIsReachedHoweverItIsWritten)
{
    SKIP_WITHOUT_IPV6();
    TIPv6EchoTarget target;
    for (const std::string host : {"localhost", "::1", "[::1]", "LocalHost"}) {
        SCOPED_TRACE(host);
        const int port = StartTo(host, target.Port());
        TSocket client = ConnectTo(port);
        RoundTrip(client);
        // An address that was refused on the way to one that answered must not stay behind as a
        // failure.
        EXPECT_EQ(Mapping_.ConnectFailures().Last(), std::nullopt);
        client.Close();
        // Every pass activates the same Mapping_ again, so this one is stopped first.
        EXPECT_FALSE(Stop().Active);
    }
}

TEST_F(TDualStackTest, HostRewritingWritesAnIPv6TargetInBrackets)
{
    SKIP_WITHOUT_IPV6();
    TIPv6EchoTarget target;
    TEngineSettings settings;
    settings.FixHTTPHeaderHost = true;
    // Both spellings must give a single pair of brackets: ::1 gains them, [::1] keeps its own.
    // Without them the port could not be told from the last group of the address.
    const std::string expected = "Host: [::1]:" + std::to_string(target.Port()) + "\r\n";
    for (const std::string host : {"::1", "[::1]"}) {
        SCOPED_TRACE(host);
        const int port = StartTo(host, target.Port(), settings);
        TSocket client = ConnectTo(port);
        const std::string request = "GET / HTTP/1.1\r\nHost: localhost:8081\r\n\r\n";
        SendAll(client, request);
        const std::string rewritten = "GET / HTTP/1.1\r\n" + expected + "\r\n";
        // The echo target returns what reached it, so the client reads its request as the relay
        // rewrote it.
        EXPECT_EQ(ReceiveExactly(client, rewritten.size()), rewritten);
        client.Close();
        EXPECT_FALSE(Stop().Active);
    }
}

TEST_F(TDualStackTest, ClientsOfBothFamiliesAreRelayedAndShownInTheirPlainForm)
{
    SKIP_WITHOUT_IPV6();
    TTestServer target(Echo);
    const int port = StartTo("127.0.0.1", target.Port());
    TSocket v4 = TSocket::Connect("127.0.0.1", port);
    TSocket v6 = TSocket::Connect("::1", port);
    // Once bytes have come back on both connections, each client has a worker, so the list read
    // below is complete.
    RoundTrip(v4);
    RoundTrip(v6);
    std::set<std::string> shown;
    {
        auto workers = Mapping_.Relay().Workers().Lock();
        for (const auto& worker : workers.Items())
            shown.insert(worker->PeerAddress());
    }
    EXPECT_EQ(shown, (std::set<std::string>{"127.0.0.1", "::1"}));
}

TEST_F(TDualStackTest, BoundAddressTakesClientsOfThatAddressOnly)
{
    SKIP_WITHOUT_IPV6();
    TTestServer target(Echo);
    for (const auto& [bound, other] :
         {std::pair<std::string, std::string>{"127.0.0.1", "::1"}, {"::1", "127.0.0.1"}, {"[::1]", "127.0.0.1"}}) {
        SCOPED_TRACE(bound);
        const int port = StartTo("127.0.0.1", target.Port(), {}, bound);
        TSocket client = TSocket::Connect(bound, port);
        RoundTrip(client);
        // The round trip just before proves that the relay is listening, so a refusal here comes
        // from the address and not from a relay that is down.
        EXPECT_THROW(TSocket::Connect(other, port), ESocketError);
        client.Close();
        EXPECT_FALSE(Stop().Active);
    }
}

TEST_F(TDualStackTest, PortHeldByEitherFamilyFailsWithTheSameMessage)
{
    SKIP_WITHOUT_IPV6();
    for (const int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        // Keeps the port taken in one family for the whole pass. The other family is still free on
        // it, yet half a listener is not accepted: the activation fails as a whole.
        const TSocket holder = ListenOnly(family, true);
        TActivationRequest request;
        request.WantActive = true;
        request.ListenPort = holder.LocalPort();
        const TActivationResult result = Mapping_.Activate(request);
        EXPECT_FALSE(result.Active);
        EXPECT_EQ(result.Error, "Could not bind socket. Address and port are already in use.");
    }
}

TEST_F(TDualStackTest, FailedConnectLeavesItsReasonUntilAConnectionSucceeds)
{
    const TRefusingPort refusing;
    const int closedPort = refusing.Port();
    std::vector<TConnectFailure> reported;
    std::mutex reportedLock;
    Mapping_.ConnectFailures().SetListener([&](const TConnectFailure& failure) {
        // Runs on a relay worker's thread while the test reads the vector, so both sides take the
        // lock.
        std::lock_guard guard(reportedLock);
        reported.push_back(failure);
    });
    StartTo("127.0.0.1", closedPort);
    TSocket client = ConnectTo(Mapping_.Relay().BoundPort());
    // The relay accepts the client before it has reached the target, so the connect succeeds and
    // the failure shows only as a close without any bytes.
    EXPECT_EQ(ReceiveUntilClose(client), "");
    ASSERT_TRUE(WaitUntil([&] { return Mapping_.ConnectFailures().Last().has_value(); }));
    const TConnectFailure last = *Mapping_.ConnectFailures().Last();
    EXPECT_EQ(last.Host, "127.0.0.1");
    EXPECT_EQ(last.Port, closedPort);
    EXPECT_EQ(last.Reason, "Connection refused");
    // The listener runs in the worker right after the reason is kept.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard guard(reportedLock);
        return !reported.empty();
    }));
    {
        std::lock_guard guard(reportedLock);
        // One client makes one failed connect, and that is reported once, not again for the close.
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0].Reason, "Connection refused");
    }
    EXPECT_FALSE(Stop().Active);

    // The target is up again: the next connection clears the reason.
    TTestServer target(Echo);
    StartTo("127.0.0.1", target.Port());
    TSocket next = ConnectTo(Mapping_.Relay().BoundPort());
    RoundTrip(next);
    // No waiting needed: the bytes can only have come back after the target was reached, and by
    // then the old reason must be gone.
    EXPECT_EQ(Mapping_.ConnectFailures().Last(), std::nullopt);
}

TEST_F(TDualStackTest, UnknownHostNameIsReportedAsSuch)
{
    // ".invalid" never resolves (RFC 6761), so no name server is asked for it.
    StartTo("no-such-host.invalid", 80);
    // Activation succeeded with a name that cannot be resolved; the failure appears only when a
    // client connects.
    TSocket client = ConnectTo(Mapping_.Relay().BoundPort());
    EXPECT_EQ(ReceiveUntilClose(client), "");
    ASSERT_TRUE(WaitUntil([&] { return Mapping_.ConnectFailures().Last().has_value(); }));
    const TConnectFailure last = *Mapping_.ConnectFailures().Last();
    EXPECT_EQ(last.Host, "no-such-host.invalid");
    EXPECT_FALSE(last.Reason.empty());
    // The wording comes from the system's resolver and differs between systems, so the test only
    // rules out an empty or a generic text.
    EXPECT_EQ(last.Reason.find("Socket Error"), std::string::npos) << last.Reason;
}
