// tardigo-relay as a user runs it: a real process, real sockets, real signals.
#include "engine/line/LineConditions.h"
#include "support/ChildProcess.h"
#include "support/ControlClient.h"
#include "support/Files.h"
#include "support/Loopback.h"
#include "support/NameServer.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

using namespace testsupport;

namespace {

// The path comes from a macro that the build has to define.
const std::string Relay = TARDIGO_RELAY_PROGRAM;

// The port the relay reports on its first line, or -1 if the line starts differently. atoi stops
// at the first character that is no digit, so whatever follows the number is ignored. Callers ask
// for a result above 0, which rules out both -1 and the 0 that atoi gives for text without a
// number.
int ListeningPort(const std::string& line)
{
    const std::string prefix = "Listening on port ";
    return line.starts_with(prefix) ? std::atoi(line.c_str() + prefix.size()) : -1;
}

// Whether the child ends within timeout, without reaping it.
bool EndsWithin(const TChildProcess& child, std::chrono::milliseconds timeout)
{
    // A pidfd becomes readable when its process ends, and polling it leaves the exit status for a
    // later Wait. Should the call fail, fd is -1, which poll ignores; the wait then runs out and
    // the result is false.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, child.Pid(), 0));
    pollfd p{fd, POLLIN, 0};
    const bool ended = ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
    ::close(fd);
    return ended;
}

} // namespace

TEST(RelayProgramTest, ListsTheSpeedPresets)
{
    const TRunResult r = RunProgram(Relay, {"--list-speeds"});
    EXPECT_EQ(r.Code, 0);
    // One preset a line, name and bytes per second split by a tab. 75 bits per second are 75 / 8 =
    // 9.375 bytes, listed as 9.
    EXPECT_EQ(r.Out.substr(0, r.Out.find('\n')), "Serial (75bps)\t9");
    EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 28);
    // The figure 0 stands for no limit, as it does for --bytes-per-second.
    EXPECT_NE(r.Out.find("<Fullspeed>\t0\n"), std::string::npos);
}

TEST(RelayProgramTest, ProfilesAreListedAndLaterOptionsOverrideTheirFigures)
{
    const TRunResult list = RunProgram(Relay, {"--list-profiles"});
    EXPECT_EQ(list.Code, 0);
    EXPECT_EQ(std::count(list.Out.begin(), list.Out.end(), '\n'), 11);
    EXPECT_NE(list.Out.find("Good 3G\t196608\t96000\t40\t(1.5 Mbit/s down, 750 kbit/s up, 40 ms round trip)\n"),
              std::string::npos)
        << list.Out;

    const struct {
        std::vector<std::string> Args;
        const char* Says;
    } cases[] = {
        {{"--profile", "regular 3g"},
         "at Regular 3G (96000 bytes/s) down, 32000 bytes/s (250 kbit/s) up, 100 ms round trip, single line"},
        {{"--profile", "Regular 3G", "--latency", "20", "--up", "same", "--jitter", "4"},
         "at Regular 3G (96000 bytes/s), 20 ms round trip, 4 ms jitter, single line"},
        {{"--latency", "30", "--profile", "DSL", "--down", "1.5Mbit", "--up", "0", "--no-single-line"},
         "at 196608 bytes/s down, unlimited up, 5 ms round trip\n"},
        {{"--profile", "Regular 3G", "--loss", "0.5%", "--loss-burst", "3", "--seed", "7"},
         "100 ms round trip, 0.5 % loss in runs of 3, seed 7, single line"},
        {{"--dns-ms", "150"}, "at full speed, 150 ms per name lookup (known for 60 s), single line"},
        // Nothing beyond the speed: the line is the one it always was.
        {{"--down", "64KB"}, "at 65536 bytes/s, single line\n"},
        {{"--connect-timeout", "5000", "--dns-server", "::1", "--dns-server", "127.0.0.1:5353"},
         "at full speed, connects time out after 5000 ms, single line, names looked up at [::1]:53 and "
         "127.0.0.1:5353\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--listen", "0", "--port", "8081"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        TChildProcess relay(Relay, args);
        const std::string first = relay.ReadLine() + '\n';
        EXPECT_NE(first.find(c.Says), std::string::npos) << first;
        relay.Signal(SIGTERM);
        EXPECT_EQ(relay.Wait(), 0);
    }
}

TEST(RelayProgramTest, PrintsItsVersion)
{
    const TRunResult r = RunProgram(Relay, {"--version"});
    EXPECT_EQ(r.Code, 0);
    // Compared as a whole, so any further output would fail the test.
    EXPECT_EQ(r.Out, "tardigo-relay " TARDIGO_VERSION "\n");
}

// Every option that --help lists is in the manual page, and the page names no other.
TEST(RelayProgramTest, TheManualPageNamesExactlyTheOptionsOfHelp)
{
    // Every "--word" or "--two-words" in a text.
    const auto options = [](const std::string& text) {
        std::set<std::string> found;
        for (auto at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
            // The first two hyphens are skipped and the word runs over lower-case letters and
            // hyphens, so "--list-speeds," gives "--list-speeds".
            auto end = at + 2;
            while (end < text.size() && (std::islower(static_cast<unsigned char>(text[end])) || text[end] == '-'))
                ++end;
            // Hyphens at the end do not belong to the name. A ruler such as "------" shrinks to
            // nothing here and is not inserted.
            while (end > at + 2 && text[end - 1] == '-')
                --end;
            if (end > at + 2)
                found.insert(text.substr(at, end - at));
        }
        return found;
    };
    const TRunResult help = RunProgram(Relay, {"--help"});
    ASSERT_EQ(help.Code, 0);
    std::ifstream in(TARDIGO_RELAY_MANUAL);
    ASSERT_TRUE(in) << TARDIGO_RELAY_MANUAL;
    std::stringstream page;
    page << in.rdbuf();
    // roff writes a hyphen that must stay one as "\-".
    std::string manual = page.str();
    // Only the backslash is erased, so "\-\-help" becomes "--help". The search can resume at the
    // same place because the pair found there is gone.
    for (auto at = manual.find("\\-"); at != std::string::npos; at = manual.find("\\-", at))
        manual.erase(at, 1);
    const std::set<std::string> listed = options(help.Out);
    // Without this check, two empty sets would compare equal and the test would pass having
    // compared nothing.
    ASSERT_TRUE(listed.contains("--bytes-per-second") && listed.contains("--version")) << help.Out;
    EXPECT_EQ(options(manual), listed);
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
        {{"--latency", "-1"}, "--latency: must be 0 to 60000 milliseconds"},
        {{"--jitter", "5ms"}, "--jitter: not a whole number of milliseconds"},
        {{"--loss", "51"}, "--loss: must be 0 to 50 percent"},
        {{"--loss", "-1"}, "--loss: not a number: \"-1\""},
        {{"--loss", "1e1"}, "--loss: not a number: \"1e1\""},
        {{"--loss-burst", "0.5"}, "--loss-burst: must be 1 (each loss on its own) to 100 packets"},
        {{"--seed", "4294967296"}, "--seed: must be 0 to 4294967295"},
        {{"--seed", "x"}, "--seed: not a whole number: \"x\""},
        {{"--down-trace", "/nonexistent/x.trace"}, "--down-trace: cannot read the trace \"/nonexistent/x.trace\""},
        {{"--dns-ms", "1s"}, "--dns-ms: not a whole number of milliseconds"},
        {{"--dns-ttl", "-1"}, "--dns-ttl: must be 0 to 86400 seconds"},
        {{"--dns-ttl", "90000"}, "--dns-ttl: must be 0 to 86400 seconds"},
        {{"--up-trace", "/dev/null"}, "--up-trace: cannot read the trace \"/dev/null\": not a regular file"},
        {{"--connect-timeout", "99"}, "--connect-timeout: must be 100 to 600000 milliseconds"},
        {{"--connect-timeout", "600001"}, "--connect-timeout: must be 100 to 600000 milliseconds"},
        {{"--connect-timeout", "30s"}, "--connect-timeout: not a whole number of milliseconds: \"30s\""},
        {{"--connect-timeout"}, "--connect-timeout needs a value"},
        {{"--dns-server", "ns.example.com"}, "--dns-server: not an IPv4 or IPv6 address with an optional :PORT"},
        {{"--dns-server", "127.0.0.1:0"}, "--dns-server: must be a port from 1 to 65535"},
        {{"--dns-server", "[::1]:x"}, "--dns-server: not a whole number: \"x\""},
        {{"--down", "fast"}, "--down: not a rate: \"fast\""},
        {{"--up", "64kb"}, "--up: not a rate"},                 // kilobits or kilobytes? neither is guessed
        {{"--profile", "5G"}, "Regular 3G\t96000\t32000\t100"}, // names the profiles
        {{"--proxy", "--port", "80"}, "--host and --port are not used with --proxy"},
        {{"--proxy", "--vhost"}, "--vhost is not used with --proxy"},
        {{"--allow-remote"}, "--allow-remote is only for --proxy"},
        {{"--listen", "70000"}, "--listen: must be a port from 0 to 65535"},
        {{"--port", "0"}, "--port: must be a port from 1 to 65535"},
        {{"--control", "-1"}, "--control: must be a port from 0 to 65535"},
        {{"--host", ""}, "--host: must name a host"},
        {{"--bytes-per-second", "-1"}, "--bytes-per-second: must be 0 (unlimited) to 2147483647 bytes per second"},
        {{"--bind", "not-an-address"}, "--bind: not an IPv4 or IPv6 address: \"not-an-address\""},
        {{"--bind", "192.0.2.1"}, "--bind: 192.0.2.1 is not an address of this machine"}, // a documentation address
        {{"--proxy", "--bind", "0.0.0.0"}, "--bind: a proxy listens on a loopback address unless --allow-remote"},
        {{"--rule", "*.example.com=GPRS"}, "--rule is only for --proxy"},
        {{"--proxy", "--rule"}, "--rule needs a value"},
        {{"--proxy", "--rule", "x.com"}, R"(tardigo-relay: rule "x.com": must be PATTERN=ACTION)"},
        {{"--proxy", "--rule", "a.com:99999=full"}, R"(rule "a.com:99999=full": port must be 1 to 65535)"},
        {{"--proxy", "--rule", "a.com=full", "--rule", "a.com=fast"}, R"(rule "a.com=fast": unknown action "fast")"},
        {{"--map", "shop.test=127.0.0.1"}, "--map is only for --proxy"},
        {{"--allow-private-targets"}, "--allow-private-targets is only for --proxy"},
        {{"--proxy", "--map", "shop.test"}, R"(mapping "shop.test": must be NAME=ADDRESS)"},
        {{"--proxy", "--map", "shop.test=shop.example"}, R"(not an IPv4 or IPv6 address: "shop.example")"},
    };
    for (const TCase& c : cases) {
        const TRunResult r = RunProgram(Relay, c.Args);
        EXPECT_EQ(r.Code, 2) << c.Args.front();
        EXPECT_NE(r.Err.find(c.Says), std::string::npos) << r.Err;
    }
}

TEST(RelayProgramTest, PortInUseExitsWithOneAndTheMessage)
{
    // This socket has to stay in scope while the relay runs, because its port must be occupied
    // when the relay tries to bind it.
    engine::TSocket taken = engine::TSocket::Listen(0, 1);
    const TRunResult r = RunProgram(Relay, {"--listen", std::to_string(taken.LocalPort())});
    EXPECT_EQ(r.Code, 1);
    EXPECT_NE(r.Err.find("Could not bind socket. Address and port are already in use."), std::string::npos) << r.Err;
}

TEST(RelayProgramTest, RelaysUntilASignalThenDisconnectsEveryoneAndExitsZero)
{
    // Each signal gets a server and a relay of its own, since the relay ends with every round.
    for (const int signal : {SIGINT, SIGTERM}) {
        TTestServer target(Echo);
        TChildProcess relay(Relay, {"--listen", "0", "--port", std::to_string(target.Port()), "--speed",
                                    "Broadband 2048kb/s", "--stats"});
        const std::string first = relay.ReadLine();
        // The preset's rate in bytes: 2048 * 1024 / 8 = 262144.
        EXPECT_NE(first.find("Broadband 2048kb/s (262144 bytes/s)"), std::string::npos) << first;
        EXPECT_NE(first.find("single line"), std::string::npos) << first;
        const int port = ListeningPort(first);
        ASSERT_GT(port, 0) << first;

        engine::TSocket client = ConnectTo(port);
        SendAll(client, "hello");
        // Waiting for the echo makes sure that the five bytes have passed through the relay before
        // its statistics are read.
        EXPECT_EQ(ReceiveExactly(client, 5), "hello");
        // The statistics show the client once a second.
        std::string line;
        // Skips lines until one starts with the client's address. An empty line ends the loop too,
        // and the expectation after it then fails instead of the loop going on.
        do
            line = relay.ReadLine();
        while (!line.empty() && line.find("127.0.0.1") != 0);
        EXPECT_NE(line.find("5 Bytes"), std::string::npos) << line;

        relay.Signal(signal);
        // The client has not closed its side, so the end of the stream comes from the relay, and
        // no stray bytes may precede it.
        EXPECT_EQ(ReceiveUntilClose(client), "");
        EXPECT_EQ(relay.Wait(), 0);
    }
}

TEST(RelayProgramTest, VirtualHostDefaultFollowsTheTargetPort)
{
    // Only the first element spells out std::pair; the element type is deduced from it, and the
    // braced ones after it convert to that type.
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
    THoldingServer target;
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
    // A hang guard: the relay takes well under a second, and a worker stuck in its send would never end.
    EXPECT_TRUE(EndsWithin(relay, std::chrono::seconds(10)));
    EXPECT_EQ(relay.Wait(), 0);
}

TEST(RelayProgramTest, SecondSignalEndsAtOnceWithOne)
{
    TTestServer target(Echo);
    TChildProcess relay(Relay, {"--listen", "0", "--port", std::to_string(target.Port())});
    // Waits for the first line, so the signals reach a relay that is already listening.
    ASSERT_GT(ListeningPort(relay.ReadLine()), 0);
    // Both signals arrive together: the first starts the stop, the second
    // must not wait for it to finish.
    relay.Signal(SIGSTOP);
    // A stopped process keeps these signals pending until SIGCONT. They have to be two different
    // ones, because a standard signal that is already pending is not queued a second time: two
    // SIGINTs would arrive as one.
    relay.Signal(SIGINT);
    relay.Signal(SIGTERM);
    relay.Signal(SIGCONT);
    // An orderly stop gives 0, so 1 shows that the second signal cut it short.
    EXPECT_EQ(relay.Wait(), 1);
    EXPECT_NE(relay.Errors().find("ended at once by a second signal"), std::string::npos);
}

TEST(RelayProgramTest, FailedConnectsAreReportedWithTheirReasonAtMostOnceASecond)
{
    // Has to stay in scope for the whole test, as it provides the port on which connections are
    // refused.
    const TRefusingPort refusing;
    const int closedPort = refusing.Port();
    TChildProcess relay(Relay, {"--listen", "0", "--port", std::to_string(closedPort)});
    const int port = ListeningPort(relay.ReadLine());
    ASSERT_GT(port, 0);
    constexpr int Clients = 20;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < Clients; ++i) {
        engine::TSocket client = ConnectTo(port);
        // Each client waits for its own close before the next one connects, so the failures come
        // one after another and the loop's duration covers them.
        EXPECT_EQ(ReceiveUntilClose(client), "");
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    relay.Signal(SIGTERM);
    // The errors are read only after the relay has ended, so failures it was still holding back
    // must be written by then.
    EXPECT_EQ(relay.Wait(), 0);

    // Every failure is counted, on as few lines as the time allows.
    const std::string errors = relay.Errors();
    const std::string line =
        "tardigo-relay: cannot connect to 127.0.0.1 port " + std::to_string(closedPort) + ": Connection refused";
    int lines = 0;
    int counted = 0;
    // Each report ends either right after the reason, which counts as one failure, or with a count
    // such as " (19 times)". Skipping the two characters " (" leaves "19 times)", which atoi reads
    // as 19; together with one plain line that makes 20.
    for (std::size_t at = errors.find(line); at != std::string::npos; at = errors.find(line, at + 1)) {
        ++lines;
        const std::size_t end = errors.find('\n', at);
        const std::string rest = errors.substr(at + line.size(), end - at - line.size());
        counted += rest.empty() ? 1 : std::atoi(rest.c_str() + 2); // " (N times)"
    }
    EXPECT_EQ(counted, Clients) << errors;
    EXPECT_GE(lines, 1);
    // The cast above cuts off fractions, so a run of 0.9 seconds counts as 0 and may show two
    // lines: one at once and one for the rest.
    EXPECT_LE(lines, 2 + static_cast<int>(seconds.count())) << errors;
}

TEST(RelayProgramTest, BindListensOnThatAddressOnly)
{
    // Creating an IPv6 socket tells whether the system supports the protocol at all; without it
    // the test is skipped, not failed.
    engine::TSocket v6Probe(::socket(AF_INET6, SOCK_STREAM, 0));
    if (!v6Probe.Valid())
        GTEST_SKIP() << "this machine has no IPv6: --bind ::1 cannot be tried here";
    TTestServer target(Echo);
    TChildProcess relay(Relay, {"--listen", "0", "--bind", "::1", "--port", std::to_string(target.Port())});
    const std::string first = relay.ReadLine();
    const int port = ListeningPort(first);
    ASSERT_GT(port, 0) << first;
    EXPECT_NE(first.find(" at ::1,"), std::string::npos) << first;
    // Connect gets the address in brackets, while --bind takes it bare.
    engine::TSocket client = engine::TSocket::Connect("[::1]", port);
    SendAll(client, "hello");
    EXPECT_EQ(ReceiveExactly(client, 5), "hello");
    // The same port must refuse IPv4, which a relay listening on all addresses would accept.
    EXPECT_THROW(engine::TSocket::Connect("127.0.0.1", port), engine::ESocketError);
    relay.Signal(SIGTERM);
    EXPECT_EQ(relay.Wait(), 0);
}

TEST(RelayProgramTest, ProxyModeSaysWhereItListensAndServesItsClients)
{
    // The server judges the request itself and answers 500 if the form is wrong, so the fault
    // surfaces where the client compares the answer. An empty head means that no request came, and
    // nothing is sent.
    TTestServer target([](engine::TSocket& socket) {
        const std::string head = ReceiveHead(socket);
        if (head.empty())
            return;
        // Origin form, and without the proxy's own header.
        const bool asExpected = head.starts_with("GET /x HTTP/1.1\r\n") && head.find("Proxy-") == std::string::npos;
        SendAll(socket, asExpected ? "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok" : "HTTP/1.1 500 No\r\n\r\n");
    });
    // The rule is for other hosts: the request goes over the proxy's own line.
    TChildProcess relay(Relay,
                        {"--proxy", "--listen", "0", "--speed", "Broadband 1024kb/s", "--rule", "*.example.com=block"});
    const std::string first = relay.ReadLine();
    EXPECT_NE(first.find(" at 127.0.0.1 as an HTTP proxy at Broadband 1024kb/s (131072 bytes/s), single line, "
                         "1 host rule"),
              std::string::npos)
        << first;
    const int port = ListeningPort(first);
    ASSERT_GT(port, 0) << first;
    engine::TSocket client = ConnectTo(port);
    // A client of a proxy names the full URL and may send Proxy-Connection. The server expects
    // just the path "/x" and no header starting with "Proxy-", so the relay has to rewrite both.
    SendAll(client, "GET http://127.0.0.1:" + std::to_string(target.Port()) +
                        "/x HTTP/1.1\r\nHost: 127.0.0.1\r\nProxy-Connection: keep-alive\r\n\r\n");
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    // Reads exactly as many bytes as expected, because the connection may be kept alive and
    // waiting for its close could take forever.
    EXPECT_EQ(ReceiveExactly(client, answer.size()), answer);
    relay.Signal(SIGTERM);
    EXPECT_EQ(relay.Wait(), 0);
}

TEST(RelayProgramTest, ANameNeverAnsweredGets502AfterTheTimeOutAndClientsStuckOnItDoNotHoldUpASignal)
{
    TNameServer mute;
    const std::string request = "GET http://never.example.test/ HTTP/1.1\r\nHost: never.example.test\r\n\r\n";
    {
        TChildProcess relay(Relay,
                            {"--proxy", "--listen", "0", "--connect-timeout", "300", "--dns-server", mute.Address()});
        const int port = ListeningPort(relay.ReadLine());
        ASSERT_GT(port, 0);
        engine::TSocket client = ConnectTo(port);
        const timeval hang{30, 0};
        ::setsockopt(client.Fd(), SOL_SOCKET, SO_RCVTIMEO, &hang, sizeof hang);
        SendAll(client, request);
        const std::string answer = ReceiveUntilClose(client);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << answer;
        relay.Signal(SIGTERM);
        EXPECT_EQ(relay.Wait(), 0);
        EXPECT_NE(
            relay.Errors().find("tardigo-relay: cannot connect to never.example.test port 80: Connection timed out\n"),
            std::string::npos)
            << relay.Errors();
    }

    // At the default time-out every client still waits for its name when the signal comes.
    constexpr int Clients = 100;
    TChildProcess relay(Relay, {"--proxy", "--listen", "0", "--dns-server", mute.Address()});
    const int port = ListeningPort(relay.ReadLine());
    ASSERT_GT(port, 0);
    const int before = mute.Queries();
    std::vector<engine::TSocket> clients;
    for (int i = 0; i < Clients; ++i) {
        clients.push_back(ConnectTo(port));
        SendAll(clients.back(), request);
    }
    // Each lookup asks for both families.
    ASSERT_TRUE(WaitUntil([&] { return mute.Queries() - before >= 2 * Clients; }, std::chrono::seconds(30)));
    const auto start = std::chrono::steady_clock::now();
    relay.Signal(SIGTERM);
    // Half the default connect time-out that the lookups would otherwise wait for.
    EXPECT_TRUE(EndsWithin(relay, std::chrono::milliseconds(engine::DefaultConnectTimeoutMs / 2)));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(relay.Wait(), 0);
    // The relay's own stop is no failure to report.
    EXPECT_EQ(relay.Errors().find("cannot connect"), std::string::npos) << relay.Errors();
    std::cout << "SIGTERM with " << Clients << " clients stuck in lookups: ended after " << took.count() << " ms\n";
}

TEST(RelayProgramTest, HarRecordIsWrittenOnSIGUSR1AndAtTheStopAndServedByTheControlApi)
{
    TTestServer target([](engine::TSocket& socket) {
        while (!ReceiveHead(socket).empty())
            SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    TTempDir dir;
    const std::string har = (dir / "record.har").string();
    TChildProcess relay(Relay, {"--proxy", "--listen", "0", "--control", "0", "--har", har});
    const int port = ListeningPort(relay.ReadLine());
    const std::string controlLine = relay.ReadLine();
    const int control = std::stoi(controlLine.substr(controlLine.find("127.0.0.1:") + 10));
    ASSERT_GT(port, 0);
    const auto get = [&](const std::string& path) {
        engine::TSocket client = ConnectTo(port);
        GuardTransfers(client);
        SendAll(client, "GET http://127.0.0.1:" + std::to_string(target.Port()) + path + " HTTP/1.1\r\n\r\n");
        ReceiveExactly(client, 40);
    };
    get("/one");
    THttpAnswer requests;
    ASSERT_TRUE(WaitUntil([&] {
        requests = CallControl(control, "GET", "/requests");
        return requests.Body.find("\"open\":false") != std::string::npos;
    })) << requests.Body;
    EXPECT_NE(requests.Body.find("/one"), std::string::npos) << requests.Body;
    EXPECT_EQ(CallControl(control, "GET", "/requests?since=x").Status, 400);

    relay.Signal(SIGUSR1);
    std::string written;
    ASSERT_TRUE(WaitUntil([&] {
        written = ReadFile(har);
        return !written.empty();
    }));
    EXPECT_NE(written.find("\"version\":\"1.2\""), std::string::npos) << written;
    EXPECT_NE(written.find("/one"), std::string::npos);

    // Cleared, the record holds only what came after.
    EXPECT_EQ(CallControl(control, "DELETE", "/requests").Status, 200);
    get("/two");
    ASSERT_TRUE(WaitUntil([&] { return CallControl(control, "GET", "/har").Body.find("/two") != std::string::npos; }));
    relay.Signal(SIGTERM);
    EXPECT_EQ(relay.Wait(), 0) << relay.Errors();
    written = ReadFile(har);
    EXPECT_NE(written.find("/two"), std::string::npos) << written;
    EXPECT_EQ(written.find("/one"), std::string::npos);
}
