// A lossy line through the whole relay, on real sockets with a clock of the
// test's own: the answer arrives whole and in order, later than on the clean
// line, and a seed repeats every delivery time to the microsecond.
#include "engine/relay/PortMapping.h"
#include "support/Bytes.h"
#include "support/FakeRelayClock.h"
#include "support/Loopback.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>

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

// The times at which answer reaches the client over Regular 3G (and 20 ms of
// jitter) with percent
// of its packets lost, through a relay of its own.
TRun Fetch(const std::string& answer, double percent, std::optional<std::uint32_t> seed)
{
    TTestServer target([&](TSocket& socket) {
        if (!ReceiveHead(socket).empty())
            SendAll(socket, answer);
    });
    TFakeRelayClock clock;
    TPortMapping mapping;
    mapping.Relay().Clock = &clock;
    TActivationRequest request;
    request.WantActive = true;
    request.ListenPort = 0;
    request.MappedHost = "127.0.0.1";
    request.MappedPort = target.Port();
    request.Settings.BytesPerSecond = 96000;
    request.Settings.Conditions = {100, 20, 32000}; // jitter too follows the seed
    request.Settings.Conditions.LossPercent = percent;
    request.Settings.Conditions.Seed = seed;
    EXPECT_TRUE(mapping.Activate(request).Active);
    TSocket client = ConnectTo(mapping.Relay().BoundPort());
    SendAll(client, "GET /f HTTP/1.1\r\nHost: a\r\n\r\n");
    TRun run;
    while (run.Received.size() < answer.size()) {
        const std::int64_t at = clock.RunUntil([&] { return Readable(client.Fd(), 1); });
        int available = 0;
        ::ioctl(client.Fd(), FIONREAD, &available);
        run.Received += ReceiveExactly(client, static_cast<std::size_t>(available));
        run.Arrivals.push_back({at, static_cast<std::size_t>(available)});
    }
    client.Close();
    TActivationRequest stop;
    stop.WantActive = false;
    mapping.Activate(stop);
    return run;
}

} // namespace

TEST(RelayLossTest, ALossyLineDeliversTheWholeAnswerInOrderLaterAndTheSameSeedRepeatsEveryTime)
{
    const std::string answer = RandomBytes(120 * Packet, 9);
    const TRun clean = Fetch(answer, 0, 3);
    const TRun lossy = Fetch(answer, 5, 3);
    EXPECT_EQ(clean.Received, answer);
    EXPECT_EQ(lossy.Received, answer);
    EXPECT_GT(lossy.Arrivals.back().At, clean.Arrivals.back().At);
    EXPECT_EQ(Fetch(answer, 5, 3).Arrivals, lossy.Arrivals);
    EXPECT_NE(Fetch(answer, 5, 4).Arrivals, lossy.Arrivals);
}
