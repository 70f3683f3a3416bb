// tardigo-relay as a user runs it: a real process, real sockets, real signals.
#include "support/ChildProcess.h"
#include "support/Loopback.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

using namespace testsupport;

namespace {

const std::string Relay = TARDIGO_RELAY_PROGRAM;

int ListeningPort(const std::string& line)
{
    const std::string prefix = "Listening on port ";
    return line.starts_with(prefix) ? std::atoi(line.c_str() + prefix.size()) : -1;
}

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
