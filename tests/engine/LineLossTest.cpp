// Packet loss as a TCP connection feels it, piece by piece on a clock of the
// test's own: what a loss in mid-stream, at the end of the data, and lost
// again costs, the order that the stream keeps, the window that a lossy line
// leaves a long transfer, and the runs in which the chain loses its packets.
#include "engine/line/LinePacer.h"
#include "engine/line/LossChain.h"
#include "support/LineTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace engine;

namespace {

constexpr std::int64_t Origin = 1'000'000 * Ms;

// Regular 3G's download: 96000 bytes/s, a 100 ms round trip.
const TLineShape Lossy3G{96000, 100, 0, 1, 1};

struct TStream {
    std::vector<std::int64_t> Arrivals; // each packet's, in the order they reached the receiver
    std::string Received;
    std::string Sent;
};

// A sender that always has data, packets marked with their number, driven
// as the relay loop drives a direction: at each wake-up what is due is
// released and what the line and the window allow is taken.
TStream Send(TLinePacer& pacer, std::size_t packets, std::int64_t from = Origin)
{
    TLineBudget line;
    TStream run;
    std::size_t taken = 0;
    std::int64_t now = from;
    while (run.Arrivals.size() < packets) {
        while (pacer.HasDue(now)) {
            run.Received += pacer.Release().Bytes;
            run.Arrivals.push_back(now);
        }
        while (taken < packets && pacer.MayTake(now)) {
            std::string bytes = std::to_string(taken) + ":";
            bytes.resize(Packet, static_cast<char>('a' + taken % 26));
            run.Sent += bytes;
            pacer.Take(std::move(bytes), line, now, now);
            ++taken;
        }
        const std::int64_t next = pacer.Empty() ? pacer.TakesAt() : pacer.NextDue();
        if (next == TLinePacer::Never || next <= now)
            now += Ms; // nothing is due: the window waits for the time itself
        else
            now = next;
    }
    return run;
}

TStream SendWithFates(std::size_t packets, const std::vector<bool>& sent, const std::vector<bool>& again = {})
{
    TLinePacer pacer(5);
    pacer.SetShape(Lossy3G);
    pacer.Window().Chain().Script(sent, again);
    return Send(pacer, packets);
}

std::vector<bool> LoseOnly(const std::vector<std::size_t>& lost, std::size_t count)
{
    std::vector<bool> fates(count, false);
    for (std::size_t i : lost)
        fates[i] = true;
    return fates;
}

} // namespace

TEST(LineLossTest, ALossInMidStreamCostsOneRoundTripAfterThreeLaterPacketsAndEverythingBehindWaits)
{
    const TStream clean = SendWithFates(30, {});
    const TStream lossy = SendWithFates(30, LoseOnly({10}, 30));
    const std::int64_t packetUs = LineTime(Packet, 96000);
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ(lossy.Arrivals[i], clean.Arrivals[i]) << i;
    // Three duplicate acknowledgements come back a round trip after the third
    // packet behind it; the retransmission then travels half of one.
    EXPECT_EQ(lossy.Arrivals[10], clean.Arrivals[13] + 100 * Ms);
    EXPECT_NEAR(static_cast<double>(lossy.Arrivals[10] - clean.Arrivals[10]), 3 * packetUs + 100 * Ms, 1);
    // The packets behind it were there already: they reach the receiver with it.
    for (std::size_t i = 11; i < 16; ++i)
        EXPECT_EQ(lossy.Arrivals[i], lossy.Arrivals[10]) << i;
    EXPECT_EQ(lossy.Received, lossy.Sent);
    EXPECT_EQ(clean.Received, clean.Sent);
}

TEST(LineLossTest, ALossAtTheEndOfTheDataCostsTheTimeOutAndALossOfItsRetransmissionTwiceThatMore)
{
    const std::int64_t rto = 200 * Ms; // max(200 ms, a round trip of 100 ms)
    const TStream clean = SendWithFates(8, {});
    const struct {
        std::size_t Lost;
        std::vector<bool> Again;
        std::int64_t Cost;
    } cases[] = {
        {7, {}, rto},
        {7, {true}, rto + 2 * rto},                 // its retransmission lost too
        {7, {true, true}, rto + 2 * rto + 4 * rto}, // and that one as well
        {6, {}, rto},                               // one behind it: no three duplicates
    };
    for (const auto& c : cases) {
        const TStream lossy = SendWithFates(8, LoseOnly({c.Lost}, 8), c.Again);
        const std::size_t lost = c.Lost;
        SCOPED_TRACE(testing::Message() << c.Cost / Ms << " ms");
        EXPECT_EQ(lossy.Arrivals[lost] - clean.Arrivals[lost], c.Cost);
        EXPECT_EQ(lossy.Received, lossy.Sent);
    }
    // With jitter the time-out allows for the round trip's variance.
    TLineShape jittery = Lossy3G;
    jittery.LatencyMs = 300;
    jittery.JitterMs = 40;
    TLinePacer pacer(5);
    pacer.SetShape(jittery);
    EXPECT_EQ(pacer.Window().RtoUs(), 300 * Ms + 4 * 20 * Ms);
}

TEST(LineLossTest, ARetransmissionLostAgainInMidStreamWaitsForItsTimeOut)
{
    // Packet 10 is lost, and its fast retransmission as well.
    const TStream clean = SendWithFates(30, {});
    const TStream lossy = SendWithFates(30, LoseOnly({10}, 30), {true});
    EXPECT_EQ(lossy.Arrivals[10], clean.Arrivals[13] + 100 * Ms + 200 * Ms);
    EXPECT_EQ(lossy.Received, lossy.Sent);
}

TEST(LineLossTest, ALongTransferSettlesNearTheCeilingOfTcpOverTheLossyLine)
{
    // MSS / (RTT * sqrt(2p/3)) on a line that would carry far more.
    const struct {
        double Percent;
        std::size_t Packets;
    } cases[] = {{1, 2000}, {3, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Percent << " %");
        TLinePacer pacer(11);
        pacer.SetShape({0, 100, 0, c.Percent, 1});
        const TStream run = Send(pacer, c.Packets);
        const double seconds = static_cast<double>(run.Arrivals.back() - Origin) / 1e6;
        const double rate = static_cast<double>(c.Packets * Packet) / seconds;
        const double ceiling = Packet / (0.1 * std::sqrt(2 * c.Percent / 100 / 3));
        EXPECT_NEAR(rate, ceiling, 0.25 * ceiling);
        EXPECT_EQ(run.Received, run.Sent);
    }
}

TEST(LineLossTest, TheChainLosesItsShareOfPacketsInRunsOfTheirMeanLength)
{
    const struct {
        double Percent;
        double Burst;
    } cases[] = {{1, 1}, {5, 1}, {2, 3}, {10, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Percent << " % in runs of " << c.Burst);
        TLossChain chain(42);
        chain.SetLoss(c.Percent, c.Burst);
        const int packets = 400'000;
        int lost = 0;
        int runs = 0;
        bool before = false;
        for (int i = 0; i < packets; ++i) {
            const bool now = chain.Lose();
            lost += now ? 1 : 0;
            runs += now && !before ? 1 : 0;
            before = now;
        }
        EXPECT_NEAR(100.0 * lost / packets, c.Percent, 0.05 * c.Percent);
        // Independent losses run on by chance: 1 / (1 - p).
        const double meanRun = std::max(c.Burst, 1 / (1 - c.Percent / 100));
        EXPECT_NEAR(static_cast<double>(lost) / runs, meanRun, 0.05 * meanRun);
    }
    TLossChain none(42);
    none.SetLoss(0, 1);
    EXPECT_FALSE(none.Lossy());
    EXPECT_FALSE(none.Lose());
}
