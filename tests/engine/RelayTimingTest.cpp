// The line's exact times on real sockets, with the relay's loops on a clock
// of the test's own: an answer's first and last byte, a line that goes
// offline and comes back, a proxy request that crosses only its host's line,
// and a rule change between two requests of one connection. Time moves only
// when every loop waits, so no figure depends on how busy the machine is.
#include "engine/relay/HostRules.h"
#include "support/Bytes.h"
#include "support/Loopback.h"
#include "support/RelayFixture.h"
#include "support/TestClockFixture.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace engine;
using namespace testsupport;

namespace {

// Regular 3G: 96000 bytes/s down, 32000 up, a 100 ms round trip.
TEngineSettings Regular3G()
{
    TEngineSettings settings;
    settings.BytesPerSecond = 96000;
    settings.Conditions = {100, 0, 32000};
    return settings;
}

using TRelayTiming = TOnTestClock<>;

TEST_F(TRelayTiming, AnAnswerArrivesAfterTheOpeningTheRoundTripAndEachPacketsLineTime)
{
    TAnsweringTarget target(10 * Packet);
    const int port = Start(target.Port(), Regular3G());
    TSocket client = ConnectTo(port);
    const std::string request = "GET /f HTTP/1.1\r\nHost: a\r\n\r\n";
    SendAll(client, request);
    // The opening's round trip, the request up, half the round trip, one
    // packet down, half the round trip.
    const std::int64_t atTarget = T0 + 100 * Ms + LineTime(request.size(), 32000) + 50 * Ms;
    EXPECT_EQ(Arrives(client, 1), atTarget + LineTime(Packet, 96000) + 50 * Ms);
    EXPECT_EQ(ReceiveExactly(client, Packet), target.Answer().substr(0, Packet));
    // The rest at the line's pace, the last byte after ten packets' time.
    EXPECT_EQ(Arrives(client, 9 * Packet), atTarget + LineTime(10 * Packet, 96000) + 50 * Ms);
    EXPECT_EQ(ReceiveExactly(client, 9 * Packet), target.Answer().substr(Packet));
}

TEST_F(TRelayTiming, OfflineNothingCrossesAndWhenTheLineIsBackEverythingDoesFromThen)
{
    TAnsweringTarget target(2 * Packet);
    TEngineSettings settings = Regular3G();
    settings.Conditions.Offline = true;
    const int port = Start(target.Port(), settings);
    TSocket client = ConnectTo(port);
    const std::string request = "GET /f HTTP/1.1\r\nHost: a\r\n\r\n";
    SendAll(client, request);
    // The connection's opening still takes its round trip; after that nothing
    // is due while offline, and time moves only as far as the test takes it.
    EXPECT_EQ(Clock_.WaitIdle(), T0 + 100 * Ms);
    Clock_.AdvanceTo(T0 + 5000 * Ms);
    EXPECT_EQ(Clock_.WaitIdle(), TFakeRelayClock::Never);
    EXPECT_EQ(target.HeadBytes.load(), 0u);
    EXPECT_FALSE(Readable(client.Fd(), 1));

    settings.Conditions.Offline = false;
    Mapping_.SetSettings(settings);
    const std::int64_t back = T0 + 5000 * Ms;
    const std::int64_t atTarget = back + LineTime(request.size(), 32000) + 50 * Ms;
    EXPECT_EQ(Arrives(client, 2 * Packet), atTarget + LineTime(2 * Packet, 96000) + 50 * Ms);
    EXPECT_EQ(ReceiveExactly(client, 2 * Packet), target.Answer());
}

TEST_F(TRelayTiming, AProxyRequestPaysItsHostsLineOnlyAConnectionAndARoundTripOfIt)
{
    TAnsweringTarget target(Packet);
    // A GPRS main line (500 ms round trip) that the rule's host never sees.
    Mapping_.HostRules().Set({*ParseHostRule("127.0.0.3=Regular 3G", nullptr)});
    TEngineSettings settings;
    settings.BytesPerSecond = 6400;
    settings.Conditions = {500, 0, 2560};
    const int port = StartProxy(settings);
    TSocket client = ConnectTo(port);
    const std::string host = "127.0.0.3:" + std::to_string(target.Port());
    SendAll(client, "GET http://" + host + "/f HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    const std::int64_t arrived = Arrives(client, Packet);
    // The connection to the host costs a round trip of its line; then the
    // request in origin form crosses up, the answer down.
    ASSERT_GT(target.HeadBytes.load(), 0u);
    EXPECT_EQ(arrived,
              T0 + 100 * Ms + LineTime(target.HeadBytes.load(), 32000) + 50 * Ms + LineTime(Packet, 96000) + 50 * Ms);
}

TEST_F(TRelayTiming, EachRequestOfAKeptAliveConnectionCrossesTheLineOfTheRuleInForceWhenItArrives)
{
    TAnsweringTarget target(Packet);
    Mapping_.HostRules().Set({*ParseHostRule("127.0.0.3=full", nullptr)});
    const int port = StartProxy({});
    TSocket client = ConnectTo(port);
    const std::string host = "127.0.0.3:" + std::to_string(target.Port());
    const std::string request = "GET http://" + host + "/f HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    const auto fetch = [&] {
        const std::size_t headsBefore = target.HeadBytes.load();
        SendAll(client, request);
        const std::int64_t arrived = Arrives(client, Packet);
        EXPECT_EQ(ReceiveExactly(client, Packet), target.Answer());
        return std::pair(arrived, target.HeadBytes.load() - headsBefore);
    };
    EXPECT_EQ(fetch().first, T0); // not on any line
    Mapping_.HostRules().Set({*ParseHostRule("127.0.0.3=Regular 3G", nullptr)});
    // Over the connection already open to the host: no new connection's round trip.
    const auto [arrived, head] = fetch();
    EXPECT_EQ(arrived, T0 + LineTime(head, 32000) + 50 * Ms + LineTime(Packet, 96000) + 50 * Ms);
    Mapping_.HostRules().Set({});
    EXPECT_EQ(fetch().first, arrived); // the proxy's own line is full speed
}

} // namespace
