// Host rules in proxy mode through real sockets, with the relay's loops on a
// clock of the test's own: a host spared while another takes the line, a host
// on a line of its own, blocked hosts answered at once, black holes that
// swallow requests until the relay stops, a kept-alive connection following
// each host's rule, a request crossing only its host's line, and the first
// matching rule winning. Time moves only when every loop waits, so each
// figure is exact, whatever the machine's load.
#include "support/Bytes.h"
#include "support/Loopback.h"
#include "support/TestClockFixture.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>

using namespace engine;
using namespace testsupport;

namespace {

// Answers every request with size bytes. It listens on every address, so
// 127.0.0.2 and 127.0.0.3 are two hosts for the rules and one server here.
std::string SizedAnswer(std::size_t size)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" + RandomBytes(size, 4);
}

// A main line of 64 KiB/s each way with a 20 ms round trip, shared by all.
TEngineSettings MainLine()
{
    TEngineSettings settings;
    settings.BytesPerSecond = 64 * 1024;
    settings.SimulateOnLine = true;
    settings.Conditions = {20, 0, 64 * 1024};
    return settings;
}

class THostRulesProxyTest : public TOnTestClock<> {
protected:
    // Small enough to wait whole in a client's receive buffer, so that the
    // test reads nothing until it asks when the last byte came.
    // A whole answer of 24 KiB takes whole microseconds on every line here,
    // so that a line that carries the remainder of its last division
    // (exact in the long run) gives the figures of one division.
    static constexpr std::size_t Whole = 24 * 1024;
    static constexpr std::size_t Size = Whole - 42; // its head is 42 bytes

    THostRulesProxyTest()
        : Server_([this](TSocket& socket) {
              for (;;) {
                  // Busy from before it takes the request's first byte until it has answered.
                  pollfd request{socket.Fd(), POLLIN, 0};
                  ::poll(&request, 1, -1);
                  const TBusy busy(Busy_, Rounds_);
                  const std::string head = ReceiveHead(socket);
                  if (head.empty())
                      return;
                  HeadBytes_ += head.size();
                  SendAll(socket, SizedAnswer(Size));
              }
          })
    {
        EXPECT_EQ(SizedAnswer(Size).size(), Whole);
    }
    // Before the target goes, not after, as the clock's fixture would.
    ~THostRulesProxyTest() override { Stop(); }

    int StartWithRules(const std::vector<std::string>& rules, const TEngineSettings& settings = {})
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
        return StartProxy(settings);
    }
    std::string Get(const std::string& host) const
    {
        const std::string target = host + ":" + std::to_string(Server_.Port());
        return "GET http://" + target + "/f HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
    }
    std::string Connect(const std::string& host) const
    {
        return "CONNECT " + host + ":" + std::to_string(Server_.Port()) + " HTTP/1.1\r\n\r\n";
    }
    // Sends one request for each host, each on a connection of its own, all
    // at the same moment; the times at which each whole answer had come.
    std::vector<std::int64_t> Download(int port, const std::vector<std::string>& hosts)
    {
        std::vector<TSocket> clients;
        for (const std::string& host : hosts) {
            clients.push_back(ConnectTo(port));
            SendAll(clients.back(), Get(host));
        }
        const std::size_t whole = Whole;
        std::vector<std::int64_t> at(hosts.size(), 0);
        Clock_.RunUntil(
            [&] {
                bool all = true;
                for (std::size_t i = 0; i < clients.size(); ++i) {
                    if (at[i] == 0 && Readable(clients[i].Fd(), whole))
                        at[i] = Clock_.NowMicroseconds();
                    all = all && at[i] != 0;
                }
                return all;
            },
            static_cast<int>(hosts.size()), [this] { return TargetAtRest(); });
        for (TSocket& client : clients)
            EXPECT_EQ(ReceiveExactly(client, whole), SizedAnswer(Size));
        return at;
    }
    // The time at which the whole answer to a request sent now on client came.
    std::int64_t Fetch(const TSocket& client, const std::string& host)
    {
        SendAll(client, Get(host));
        const std::size_t whole = Whole;
        const std::int64_t at = Arrives(client, whole);
        EXPECT_EQ(ReceiveExactly(client, whole), SizedAnswer(Size));
        return at;
    }

    // Whether the target has read all that the relay sent it and answered it,
    // and has not done so since the last look: until then the answers of one
    // connection are on their way while the line of another has a piece due
    // (a loop that waits may be about to read them). Unread bytes first: the
    // target is busy before it takes any.
    bool TargetAtRest()
    {
        const bool idle = Server_.AtRest() && Busy_.load() == 0;
        const int rounds = Rounds_.load();
        const bool same = rounds == SeenRounds_;
        SeenRounds_ = rounds;
        return idle && same;
    }

    struct TBusy {
        TBusy(std::atomic<int>& busy, std::atomic<int>& rounds) : Busy(busy), Rounds(rounds) { ++Busy; }
        ~TBusy()
        {
            ++Rounds;
            --Busy;
        }
        std::atomic<int>& Busy;
        std::atomic<int>& Rounds;
    };

    std::atomic<std::size_t> HeadBytes_{0};
    std::atomic<int> Busy_{0};
    std::atomic<int> Rounds_{0}; // of the target's answering
    int SeenRounds_ = 0;         // at the test's last look
    TTestServer Server_;
};

TEST_F(THostRulesProxyTest, AFullHostIsNotSlowedWhileAnotherTakesTheLine)
{
    const int port = StartWithRules({"127.0.0.2=full"}, MainLine());
    const std::vector<std::int64_t> at = Download(port, {"127.0.0.3", "127.0.0.2"});
    // The spared host's answer is there at once; the other's takes the line:
    // a round trip for the connection to the host, then the request up and
    // the answer down, each with half a round trip.
    EXPECT_EQ(at[1], T0);
    const std::size_t head = HeadBytes_.load() / 2; // the two hosts' heads are as long
    EXPECT_EQ(at[0], T0 + 20 * Ms + LineTime(head, 64 * 1024) + 10 * Ms + LineTime(Whole, 64 * 1024) + 10 * Ms);
}

TEST_F(THostRulesProxyTest, ARateGivesTheRulesHostsALineOfTheirOwnThatTheyShare)
{
    constexpr std::int64_t Rate = 128 * 1024;
    const int port = StartWithRules({"127.0.0.3=128KB"});
    EXPECT_EQ(Download(port, {"127.0.0.2"}), std::vector<std::int64_t>{T0}); // no rule: not on any line
    const std::int64_t start = Clock_.NowMicroseconds();
    const std::size_t headsBefore = HeadBytes_.load();
    const std::vector<std::int64_t> at = Download(port, {"127.0.0.3", "127.0.0.3"});
    // Both requests and both answers cross the rule's one line, the last
    // byte after all of them.
    const std::size_t heads = HeadBytes_.load() - headsBefore;
    EXPECT_EQ(std::max(at[0], at[1]), start + LineTime(heads + 2 * Whole, Rate));
    EXPECT_GT(std::min(at[0], at[1]), start + LineTime(Whole, Rate));
}

TEST_F(THostRulesProxyTest, ABlockedHostIsAnswered502AtOnceForRequestsAndTunnels)
{
    const int port = StartWithRules({"127.0.0.2=block"}, MainLine());
    std::size_t before = 0; // what the main line carried down before: it carries its remainder on
    for (const std::string& request : {Get("127.0.0.2"), Connect("127.0.0.2")}) {
        SCOPED_TRACE(request.substr(0, request.find('\r')));
        TSocket client = ConnectTo(port);
        const std::int64_t start = Clock_.NowMicroseconds();
        SendAll(client, request);
        const std::int64_t arrived = Clock_.RunUntil([&] { return Readable(client.Fd(), 1); });
        const std::string answer = ReceiveUntilClose(client);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << answer;
        EXPECT_TRUE(answer.ends_with("\r\n\r\nblocked by rule 127.0.0.2\n")) << answer;
        // The proxy's own answer: the main line's round trip and the answer's
        // first packet on it, and nothing else.
        const std::size_t piece = std::min<std::size_t>(answer.size(), 1460);
        EXPECT_EQ(arrived, start + 20 * Ms + LineTime(before + piece, 64 * 1024) - LineTime(before, 64 * 1024));
        before += answer.size();
    }
    EXPECT_EQ(Server_.Accepted(), 0);
}

TEST_F(THostRulesProxyTest, ABlackHoleSwallowsRequestsAndTunnelsUntilTheRelayStops)
{
    const int port = StartWithRules({"127.0.0.2=blackhole"});
    TSocket request = ConnectTo(port);
    SendAll(request, Get("127.0.0.2"));
    TSocket tunnel = ConnectTo(port);
    SendAll(tunnel, Connect("127.0.0.2"));
    // Nothing is ever due: an hour later still no answer, no 200, no close.
    EXPECT_EQ(Clock_.WaitIdle(2), TFakeRelayClock::Never);
    Clock_.AdvanceTo(T0 + 3'600'000 * Ms);
    EXPECT_EQ(Clock_.WaitIdle(2), TFakeRelayClock::Never);
    EXPECT_FALSE(Readable(request.Fd(), 1));
    EXPECT_FALSE(Readable(tunnel.Fd(), 1));
    EXPECT_EQ(Server_.Accepted(), 0);

    Stop();
    EXPECT_EQ(ReceiveUntilClose(request), "");
    EXPECT_EQ(ReceiveUntilClose(tunnel), "");
}

TEST_F(THostRulesProxyTest, AKeptAliveConnectionMovesToEachHostsRule)
{
    const int port = StartWithRules({"127.0.0.2=full"}, MainLine());
    TSocket client = ConnectTo(port);
    EXPECT_EQ(Fetch(client, "127.0.0.2"), T0);
    const std::size_t headsBefore = HeadBytes_.load();
    const std::int64_t lined = Fetch(client, "127.0.0.3");
    const std::size_t head = HeadBytes_.load() - headsBefore;
    // A new host on the main line: its connection's round trip, then the exchange over the line.
    EXPECT_EQ(lined, T0 + 20 * Ms + LineTime(head, 64 * 1024) + 10 * Ms + LineTime(Whole, 64 * 1024) + 10 * Ms);
    EXPECT_EQ(Fetch(client, "127.0.0.2"), lined); // back off the line
}

TEST_F(THostRulesProxyTest, ARequestCrossesOnlyItsHostsLineNotTheMainOne)
{
    // A GPRS main line with a two-second round trip that none of the rules' hosts sees.
    TEngineSettings settings;
    settings.BytesPerSecond = 6400;
    settings.Conditions = {2000, 0, 2560};
    const int port = StartWithRules({"127.0.0.2=full", "127.0.0.3=Regular 3G", "127.0.0.4=1Mbit"}, settings);
    const std::size_t whole = Whole;
    TSocket spared = ConnectTo(port);
    EXPECT_EQ(Fetch(spared, "127.0.0.2"), T0);
    // A rate alone: the request and the answer share its line, with no round trip.
    TSocket rated = ConnectTo(port);
    std::size_t headsBefore = HeadBytes_.load();
    std::int64_t start = Clock_.NowMicroseconds();
    std::int64_t at = Fetch(rated, "127.0.0.4");
    EXPECT_EQ(at, start + LineTime(HeadBytes_.load() - headsBefore + whole, 1024 * 1024 / 8));
    // A profile: its round trip for the connection to the host and another
    // for the exchange. Its up line carries on from the first request's
    // remainder: the second head's time is what the two heads took together
    // less the first's.
    TSocket profiled = ConnectTo(port);
    std::size_t firstHead = 0;
    for (const std::int64_t opening : {100 * Ms, std::int64_t{0}}) {
        headsBefore = HeadBytes_.load();
        start = Clock_.NowMicroseconds();
        at = Fetch(profiled, "127.0.0.3");
        const std::size_t head = HeadBytes_.load() - headsBefore;
        const std::int64_t up = LineTime(firstHead + head, 32000) - LineTime(firstHead, 32000);
        EXPECT_EQ(at, start + opening + up + 50 * Ms + LineTime(whole, 96000) + 50 * Ms);
        firstHead = head;
    }
}

TEST_F(THostRulesProxyTest, TheFirstMatchingRuleWins)
{
    const int port = StartWithRules({"127.0.0.2=block", "127.0.0.2=full"});
    TSocket blocked = ConnectTo(port);
    SendAll(blocked, Get("127.0.0.2"));
    EXPECT_TRUE(ReceiveUntilClose(blocked).starts_with("HTTP/1.1 502"));

    Mapping_.HostRules().Set({*ParseHostRule("127.0.0.2:" + std::to_string(Server_.Port()) + "=full", nullptr),
                              *ParseHostRule("127.0.0.2=block", nullptr)});
    Download(port, {"127.0.0.2"}); // the whole answer, not the 502 of the rule that is second now
}

} // namespace
