// The minute of throughput a graph shows: rates from the totals of the
// samples, the line's changes, and the session's totals.
#include "engine/report/ThroughputHistory.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

using namespace engine;

namespace {

using THistory = TThroughputHistory;

// A relay whose bytes and line a test moves, sampled on a fake clock.
class TThroughputHistoryTest : public ::testing::Test {
protected:
    TThroughputHistoryTest()
    {
        Sample_.Active = true;
        Sample_.Line.BytesPerSecond = 20000;
    }
    // Moves the clock by ms and the totals by the bytes each way, then samples.
    bool Tick(std::int64_t ms, std::int64_t received = 0, std::int64_t sent = 0)
    {
        Clock_.Now += ms * Ms;
        Sample_.Totals.Received += received;
        Sample_.Totals.Sent += sent;
        Sample_.NowMs = Clock_.NowMilliseconds();
        return History_.Add(Sample_);
    }
    // Ticks of 100 ms for seconds, moving rates' worth of bytes in each.
    void Run(double seconds, std::int64_t receivedPerSecond, std::int64_t sentPerSecond = 0)
    {
        for (int i = 0; i < static_cast<int>(seconds * 10); ++i)
            Tick(100, receivedPerSecond / 10, sentPerSecond / 10);
    }
    void ChangeLine(std::int32_t rate)
    {
        Sample_.Line.BytesPerSecond = rate;
        ++Sample_.LineVersion;
    }
    THistory::TPoint Newest() const { return History_.Point(THistory::Slots - 1); }

    TFakeClock Clock_;
    TThroughputSample Sample_;
    THistory History_;
};

} // namespace

TEST_F(TThroughputHistoryTest, RatesAreTheLastSecondsBytesAndALateSampleIsNoSpike)
{
    EXPECT_FALSE(History_.Started());
    EXPECT_TRUE(Tick(0));
    Run(3, 10000, 2000);
    EXPECT_DOUBLE_EQ(Newest().Received, 10000);
    EXPECT_DOUBLE_EQ(Newest().Sent, 2000);
    EXPECT_EQ(Newest().DownRate, 20000);
    EXPECT_TRUE(Newest().Seen);
    // Before the activation there is nothing to draw.
    EXPECT_FALSE(History_.Point(THistory::Slots - 40).Seen);
    EXPECT_DOUBLE_EQ(History_.Point(THistory::Slots - 40).Received, 0);

    // A tick that comes half a second late brings half a second of bytes.
    Tick(500, 5000, 1000);
    Run(0.2, 10000, 2000);
    for (int i = THistory::Slots - 20; i < THistory::Slots; ++i) {
        EXPECT_NEAR(History_.Point(i).Received, 10000, 1e-6) << i;
        EXPECT_NEAR(History_.Point(i).Sent, 2000, 1e-6) << i;
    }

    // A burst in one tick of a slow line reads as its second's rate, not ten times that.
    Run(2, 0);
    Tick(100, 700);
    Run(0.9, 0);
    EXPECT_DOUBLE_EQ(Newest().Received, 700);
}

TEST_F(TThroughputHistoryTest, TheMinuteWrapsAndThenStandsStillWhileNothingMoves)
{
    Tick(0);
    Run(30, 4000);
    Run(40, 8000);
    // The minute shown is the last one: 20 s of the first rate, 40 s of the second.
    EXPECT_DOUBLE_EQ(History_.Point(0).Received, 4000);
    EXPECT_DOUBLE_EQ(History_.Point(180).Received, 4000);
    EXPECT_DOUBLE_EQ(History_.Point(220).Received, 8000);
    EXPECT_DOUBLE_EQ(Newest().Received, 8000);
    for (int i = 0; i < THistory::Slots; ++i)
        ASSERT_TRUE(History_.Point(i).Seen) << i;

    // Idle: the last bytes scroll out, then no sample changes the picture.
    bool changed = false;
    for (int i = 0; i < 600; ++i)
        changed = Tick(100);
    EXPECT_TRUE(changed);
    EXPECT_GT(History_.Point(0).Received, 0);
    int changes = 0;
    for (int i = 0; i < 300; ++i)
        changes += Tick(100) ? 1 : 0;
    EXPECT_LE(changes, 11);
    EXPECT_DOUBLE_EQ(History_.Point(0).Received, 0);
    EXPECT_FALSE(Tick(100));
    EXPECT_FALSE(Tick(5000)); // a tick that came late changes nothing either
    EXPECT_TRUE(Tick(100, 1));
}

TEST_F(TThroughputHistoryTest, EachChangeOfTheLineIsMarkedAndTheOneInForceStaysAtTheStart)
{
    Tick(0);
    ASSERT_EQ(History_.MarkCount(), 1);
    EXPECT_EQ(History_.Mark(0).Line.BytesPerSecond, 20000);
    const std::int64_t startMs = History_.Mark(0).AtMs;

    Run(5, 0);
    ChangeLine(8000);
    EXPECT_TRUE(Tick(100));
    Sample_.Line.Conditions.LatencyMs = 300; // from the control API: another thread, another version
    ++Sample_.LineVersion;
    Tick(100);
    ++Sample_.LineVersion; // a version whose figures are the same is no change
    Tick(100);
    ASSERT_EQ(History_.MarkCount(), 3);
    EXPECT_EQ(History_.Mark(1).AtMs, startMs + 5100);
    EXPECT_EQ(History_.Mark(1).Line.BytesPerSecond, 8000);
    EXPECT_EQ(History_.Mark(2).Line.Conditions.LatencyMs, 300);
    EXPECT_EQ(History_.Line().Conditions.LatencyMs, 300);
    // The reference follows the rate in force at each moment.
    EXPECT_EQ(Newest().DownRate, 8000);
    EXPECT_EQ(History_.Point(THistory::Slots - 10).DownRate, 20000);

    Run(60, 0);
    // Out of the minute, the last change before it still says what was in force there.
    ASSERT_EQ(History_.MarkCount(), 1);
    EXPECT_EQ(History_.Mark(0).Line.Conditions.LatencyMs, 300);
}

TEST_F(TThroughputHistoryTest, TheSessionsTotalsStayAfterItsConnectionsAndEndWithTheNextActivation)
{
    Sample_.Open = 2;
    Sample_.Totals.Opened = 2;
    Tick(0, 5000, 300);
    Run(1, 10000);
    Sample_.Open = 0; // both closed: their bytes stay in the totals
    EXPECT_TRUE(Tick(100));
    EXPECT_EQ(History_.Totals().Received, 15000);
    EXPECT_EQ(History_.Totals().Sent, 300);
    EXPECT_EQ(History_.Totals().Opened, 2);
    EXPECT_EQ(History_.Open(), 0);

    // Deactivated: time stands still and everything stays to be read.
    Sample_.Active = false;
    const std::int64_t endMs = History_.EndMs();
    EXPECT_TRUE(Tick(100));
    EXPECT_FALSE(Tick(10000));
    EXPECT_EQ(History_.EndMs(), endMs);
    EXPECT_EQ(History_.Totals().Received, 15000);
    EXPECT_GT(History_.Point(THistory::Slots - 1).Received, 0);

    // Activated again: a new session, counted from its own zero.
    Sample_.Active = true;
    Sample_.Totals = {};
    Sample_.Totals.Opened = 1;
    EXPECT_TRUE(Tick(100, 50));
    EXPECT_EQ(History_.Totals().Received, 50);
    EXPECT_EQ(History_.Totals().Opened, 1);
    EXPECT_EQ(History_.MarkCount(), 1);
    EXPECT_FALSE(History_.Point(THistory::Slots - 5).Seen);

    // Off and on between two samples shows in totals that went back.
    Run(1, 1000);
    Sample_.Totals = {};
    Tick(100, 10);
    EXPECT_EQ(History_.Totals().Received, 10);
    EXPECT_FALSE(History_.Point(THistory::Slots - 5).Seen);
}
