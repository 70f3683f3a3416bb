// tardigo-relay as a user runs it: a real process, real sockets, real signals.
#include "support/ChildProcess.h"
#include "support/Loopback.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

using namespace testsupport;

namespace {

const std::string Relay = TARDIGO_RELAY_PROGRAM;

int ListeningPort(const std::string& line)
{
    const std::string prefix = "Listening on port ";
    return line.starts_with(prefix) ? std::atoi(line.c_str() + prefix.size()) : -1;
}

// Whether the child ends within timeout, without reaping it.
bool EndsWithin(const TChildProcess& child, std::chrono::milliseconds timeout)
{
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, child.Pid(), 0));
    pollfd p{fd, POLLIN, 0};
    const bool ended = ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
    ::close(fd);
    return ended;
}

// A target that accepts one client and never reads from it.
class TStuckTarget {
public:
    TStuckTarget() : Listener_(engine::TSocket::Listen(0, 1))
    {
        Thread_ = std::thread([this] {
            int error = 0;
            while (!Listener_.WaitAcceptable(20)) {
                if (Stop_)
                    return;
            }
            Held_ = Listener_.Accept(error);
        });
    }
    ~TStuckTarget()
    {
        Stop_ = true;
        Thread_.join();
    }
    int Port() const { return Listener_.LocalPort(); }

private:
    engine::TSocket Listener_;
    engine::TSocket Held_;
    std::atomic<bool> Stop_{false};
    std::thread Thread_;
};

} // namespace

TEST(RelayProgramTest, ListsTheSpeedPresets)
{
    const TRunResult r = RunProgram(Relay, {"--list-speeds"});
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.Out.substr(0, r.Out.find('\n')), "Serial (75bps)\t9");
    EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 28);
    EXPECT_NE(r.Out.find("<Fullspeed>\t0\n"), std::string::npos);
}

TEST(RelayProgramTest, BadCommandLinesExitWithTwo)
{
    struct TCase {
        std::vector<std::string> Args;
        const char* Says;
    };
    const TCase cases[] = {
        {{"--speed", "Modem (33k)"}, "LAN (100Mb/s)\t13107200"}, // names the presets
        {{"--frobnicate"}, "unknown option \"--frobnicate\""},
        {{"--listen", "80x"}, "not a whole number"},
        {{"--port"}, "needs a value"},
        {{"--bind"}, "needs a value"},
        {{"--backlog", "0"}, "--backlog: must be 1 or more"},
        {{"--backlog", "many"}, "not a whole number"},
        {{"--host", "HTTP://example.com"}, "The host must not have a protocol (like http://)!"},
    };
    for (const TCase& c : cases) {
        const TRunResult r = RunProgram(Relay, c.Args);
        EXPECT_EQ(r.Code, 2) << c.Args.front();
        EXPECT_NE(r.Err.find(c.Says), std::string::npos) << r.Err;
    }
}

TEST(RelayProgramTest, PortInUseExitsWithOneAndTheMessage)
{
    engine::TSocket taken = engine::TSocket::Listen(0, 1);
    const TRunResult r = RunProgram(Relay, {"--listen", std::to_string(taken.LocalPort())});
    EXPECT_EQ(r.Code, 1);
    EXPECT_NE(r.Err.find("Could not bind socket. Address and port are already in use."), std::string::npos) << r.Err;
}

TEST(RelayProgramTest, RelaysUntilASignalThenDisconnectsEveryoneAndExitsZero)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        TTestServer target(Echo);
        TChildProcess relay(Relay, {"--listen", "0", "--port", std::to_string(target.Port()), "--speed",
                                    "Broadband 2048kb/s", "--stats"});
        const std::string first = relay.ReadLine();
        EXPECT_NE(first.find("Broadband 2048kb/s (262144 bytes/s)"), std::string::npos) << first;
        EXPECT_NE(first.find("single line"), std::string::npos) << first;
        const int port = ListeningPort(first);
        ASSERT_GT(port, 0) << first;

        engine::TSocket client = ConnectTo(port);
        SendAll(client, "hello");
        EXPECT_EQ(ReceiveExactly(client, 5), "hello");
        // The statistics show the client once a second.
        std::string line;
        do
            line = relay.ReadLine();
        while (!line.empty() && line.find("127.0.0.1") != 0);
        EXPECT_NE(line.find("5 Bytes"), std::string::npos) << line;

        relay.Signal(signal);
        EXPECT_EQ(ReceiveUntilClose(client), "");
        EXPECT_EQ(relay.Wait(), 0);
    }
}

TEST(RelayProgramTest, VirtualHostDefaultFollowsTheTargetPort)
{
    for (const auto& [port, rewrites] : {std::pair{"80", true}, {"3128", true}, {"8080", true}, {"8081", false}}) {
        TChildProcess relay(Relay, {"--listen", "0", "--port", port});
        const std::string first = relay.ReadLine();
        EXPECT_EQ(first.find("HTTP Host rewriting") != std::string::npos, rewrites) << first;
        relay.Signal(SIGTERM);
        EXPECT_EQ(relay.Wait(), 0);
    }
}

TEST(RelayProgramTest, SignalStopsTheRelayAtOnceEvenWhenTheTargetNeverReads)
{
    TStuckTarget target;
    TChildProcess relay(Relay, {"--listen", "0", "--port", std::to_string(target.Port()), "--backlog", "4"});
    const int port = ListeningPort(relay.ReadLine());
    ASSERT_GT(port, 0);
    engine::TSocket client = ConnectTo(port);
    // Push until nothing more leaves for half a second: the relay's worker
    // then sits in a send to the target that never completes.
    ::fcntl(client.Fd(), F_SETFL, ::fcntl(client.Fd(), F_GETFL) | O_NONBLOCK);
    const std::string block(64 * 1024, 'x');
    std::size_t pushed = 0;
    while (pushed < (10u << 20)) {
        const int k = client.Send(block.data(), static_cast<int>(block.size()));
        pollfd p{client.Fd(), POLLOUT, 0};
        if (k > 0)
            pushed += static_cast<std::size_t>(k);
        else if (errno != EAGAIN || ::poll(&p, 1, 500) == 0)
            break;
    }
    EXPECT_GT(pushed, 1u << 20);
    relay.Signal(SIGINT);
    // A generous bound: the relay takes well under a second.
    EXPECT_TRUE(EndsWithin(relay, std::chrono::seconds(5)));
    EXPECT_EQ(relay.Wait(), 0);
}

TEST(RelayProgramTest, SecondSignalEndsAtOnceWithOne)
{
    TTestServer target(Echo);
    TChildProcess relay(Relay, {"--listen", "0", "--port", std::to_string(target.Port())});
    ASSERT_GT(ListeningPort(relay.ReadLine()), 0);
    // Both signals arrive together: the first starts the stop, the second
    // must not wait for it to finish.
    relay.Signal(SIGSTOP);
    relay.Signal(SIGINT);
    relay.Signal(SIGTERM);
    relay.Signal(SIGCONT);
    EXPECT_EQ(relay.Wait(), 1);
    EXPECT_NE(relay.Errors().find("ended at once by a second signal"), std::string::npos);
}

TEST(RelayProgramTest, FailedConnectsAreReportedWithTheirReasonAtMostOnceASecond)
{
    const TRefusingPort refusing;
    const int closedPort = refusing.Port();
    TChildProcess relay(Relay, {"--listen", "0", "--port", std::to_string(closedPort)});
    const int port = ListeningPort(relay.ReadLine());
    ASSERT_GT(port, 0);
    constexpr int Clients = 20;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < Clients; ++i) {
        engine::TSocket client = ConnectTo(port);
        EXPECT_EQ(ReceiveUntilClose(client), "");
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    relay.Signal(SIGTERM);
    EXPECT_EQ(relay.Wait(), 0);

    // Every failure is counted, on as few lines as the time allows.
    const std::string errors = relay.Errors();
    const std::string line =
        "tardigo-relay: cannot connect to 127.0.0.1 port " + std::to_string(closedPort) + ": Connection refused";
    int lines = 0;
    int counted = 0;
    for (std::size_t at = errors.find(line); at != std::string::npos; at = errors.find(line, at + 1)) {
        ++lines;
        const std::size_t end = errors.find('\n', at);
        const std::string rest = errors.substr(at + line.size(), end - at - line.size());
        counted += rest.empty() ? 1 : std::atoi(rest.c_str() + 2); // " (N times)"
    }
    EXPECT_EQ(counted, Clients) << errors;
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, 2 + static_cast<int>(seconds.count())) << errors;
}

TEST(RelayProgramTest, BindListensOnThatAddressOnly)
{
    engine::TSocket v6Probe(::socket(AF_INET6, SOCK_STREAM, 0));
    if (!v6Probe.Valid())
        GTEST_SKIP() << "this machine has no IPv6: --bind ::1 cannot be tried here";
    TTestServer target(Echo);
    TChildProcess relay(Relay, {"--listen", "0", "--bind", "::1", "--port", std::to_string(target.Port())});
    const std::string first = relay.ReadLine();
    const int port = ListeningPort(first);
    ASSERT_GT(port, 0) << first;
    EXPECT_NE(first.find(" at ::1,"), std::string::npos) << first;
    engine::TSocket client = engine::TSocket::Connect("[::1]", port);
    SendAll(client, "hello");
    EXPECT_EQ(ReceiveExactly(client, 5), "hello");
    EXPECT_THROW(engine::TSocket::Connect("127.0.0.1", port), engine::ESocketError);
    relay.Signal(SIGTERM);
    EXPECT_EQ(relay.Wait(), 0);

    const TRunResult bad = RunProgram(Relay, {"--listen", "0", "--bind", "not-an-address"});
    EXPECT_EQ(bad.Code, 1);
    EXPECT_NE(bad.Err.find("tardigo-relay: "), std::string::npos) << bad.Err;
}
