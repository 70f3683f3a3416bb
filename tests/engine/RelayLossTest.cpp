// Real lines through the whole relay, on real sockets with a clock of the
// test's own: over a lossy line the answer arrives whole and in order, later
// than on the clean line, and a seed repeats every delivery time to the
// microsecond; a recorded line carries its slots and holds the data through a
// gap; and in proxy mode a new host name costs its lookup, once per time to live.
#include "engine/relay/PortMapping.h"
#include "support/Bytes.h"
#include "support/ClockedMapping.h"
#include "support/FakeRelayClock.h"
#include "support/Loopback.h"
#include "support/NameServer.h"
#include "support/RelayFixture.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <atomic>
#include <optional>
#include <vector>

using namespace engine;
using namespace testsupport;

namespace {

struct TArrival {
    std::int64_t At;
    std::size_t Bytes;
    bool operator==(const TArrival&) const = default;
};

struct TRun {
    std::vector<TArrival> Arrivals;
    std::string Received;
};

// The times at which answer reaches the client over a line of these figures,
// through a relay of its own. The target sends it as soon as it is connected,
// and the line's time moves only once all of it waits in the sockets' buffers
// (it must fit them), so that no time depends on how busy the machine is.
TRun Fetch(const std::string& answer, const TEngineSettings& settings)
{
    std::atomic<bool> sent{false};
    TTestServer target([&](TSocket& socket) {
        SendAll(socket, answer);
        sent = true;
    });
    TClockedMapping mapping;
    EXPECT_TRUE(mapping.Start(target.Port(), settings));
    TSocket client = ConnectTo(mapping.Port());
    TRun run;
    while (run.Received.size() < answer.size()) {
        const std::int64_t at =
            mapping.Clock().RunUntil([&] { return Readable(client.Fd(), 1); }, 1, [&] { return sent.load(); });
        int available = 0;
        ::ioctl(client.Fd(), FIONREAD, &available);
        run.Received += ReceiveExactly(client, static_cast<std::size_t>(available));
        run.Arrivals.push_back({at, static_cast<std::size_t>(available)});
    }
    client.Close();
    mapping.Stop();
    return run;
}

// Over Regular 3G (and 20 ms of jitter) with percent of its packets lost.
TRun Fetch(const std::string& answer, double percent, std::optional<std::uint32_t> seed)
{
    TEngineSettings settings;
    settings.BytesPerSecond = 96000;
    settings.Conditions = {100, 20, 32000}; // jitter too follows the seed
    settings.Conditions.LossPercent = percent;
    settings.Conditions.Seed = seed;
    return Fetch(answer, settings);
}

} // namespace

TEST(RelayLossTest, ALossyLineDeliversTheWholeAnswerInOrderLaterAndTheSameSeedRepeatsEveryTime)
{
    const std::string answer = RandomBytes(40 * Packet, 9);
    const TRun clean = Fetch(answer, 0, 3);
    const TRun lossy = Fetch(answer, 5, 3);
    EXPECT_EQ(clean.Received, answer);
    EXPECT_EQ(lossy.Received, answer);
    EXPECT_GT(lossy.Arrivals.back().At, clean.Arrivals.back().At);
    EXPECT_EQ(Fetch(answer, 5, 3).Arrivals, lossy.Arrivals);
    EXPECT_NE(Fetch(answer, 5, 4).Arrivals, lossy.Arrivals);
}

TEST(RelayLossTest, ARecordedLineCarriesItsSlotsAndHoldsTheDataThroughItsGap)
{
    // A packet every 10 ms for half a second, then nothing until the second is over.
    std::vector<std::int64_t> ms;
    for (std::int64_t t = 10; t <= 500; t += 10)
        ms.push_back(t);
    ms.push_back(1000);
    TEngineSettings settings;
    settings.Conditions.DownTrace = TLineTrace::Of(ms, "test.trace");
    const std::string answer = RandomBytes(60 * 1500, 5);
    const TRun run = Fetch(answer, settings);
    EXPECT_EQ(run.Received, answer);
    std::size_t byHalf = 0;
    for (const TArrival& a : run.Arrivals) {
        // Nothing arrives in the gap.
        EXPECT_TRUE(a.At <= T0 + 500 * Ms || a.At >= T0 + 1000 * Ms) << a.At - T0;
        if (a.At <= T0 + 500 * Ms)
            byHalf += a.Bytes;
    }
    // Fifty slots of 1500 bytes in the first half second, within one packet.
    EXPECT_NEAR(static_cast<double>(byHalf), 50 * 1500.0, 1500.0);
    // The slot at 1000 ms that ends the round carries one more, the trace's
    // next round the other nine: the last at 1090 ms.
    EXPECT_EQ(run.Arrivals.back().At, T0 + 1090 * Ms);
}

class TNameLookups : public TRelayFixture {
protected:
    TNameLookups() { Mapping_.Relay().Clock = &Clock_; }
    ~TNameLookups() override { Stop(); }
    // When the answer to a request for host through a new connection to the proxy arrives.
    std::int64_t Fetch(int proxy, const std::string& host)
    {
        TSocket client = ConnectTo(proxy);
        const std::string target = host + ":" + std::to_string(Target_.Port());
        SendAll(client, "GET http://" + target + "/f HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
        const std::int64_t at = Clock_.RunUntil([&] { return Readable(client.Fd(), Answer_.size()); });
        EXPECT_EQ(ReceiveExactly(client, Answer_.size()), Answer_);
        return at;
    }

    const std::string Answer_ = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    TFakeRelayClock Clock_;
    TNameServer Names_{
        TNameServer::TNames{{"site.example.test", {"127.0.0.1"}}, {"other.example.test", {"127.0.0.1"}}}};
    TTestServer Target_{[this](TSocket& socket) {
        while (!ReceiveHead(socket).empty())
            SendAll(socket, Answer_);
    }};
};

TEST_F(TNameLookups, TheFirstConnectionToANameWaitsForItsLookupOncePerTimeToLiveAndAddressesNever)
{
    TEngineSettings settings;
    settings.NameServers = {Names_.Address()};
    settings.Conditions.DnsMs = 300;
    settings.Conditions.DnsTtlS = 60;
    const int proxy = StartProxy(settings);
    EXPECT_EQ(Fetch(proxy, "site.example.test"), T0 + 300 * Ms);
    // Known now: the next connection to it goes at once, another name waits for its own.
    EXPECT_EQ(Fetch(proxy, "site.example.test"), T0 + 300 * Ms);
    EXPECT_EQ(Fetch(proxy, "other.example.test"), T0 + 600 * Ms);
    EXPECT_EQ(Fetch(proxy, "127.0.0.1"), T0 + 600 * Ms);
    // Once its time to live is over, it is looked up again.
    Clock_.AdvanceTo(T0 + 61'000 * Ms);
    EXPECT_EQ(Fetch(proxy, "site.example.test"), T0 + 61'300 * Ms);
}
