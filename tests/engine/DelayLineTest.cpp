/*
 * Checks the delay line with explicit timestamps, so no test waits: bytes go in with the time they
 * are through, Push returns when they are due, and the caller asks with a time of its own choosing
 * whether the head may be popped. The other tests cover plain functions around it: the bound on
 * held bytes, the parser and printer for rates, and the lookup of named profiles. Rates are whole
 * bytes per second, and kilo and mega mean 1024 for bits and bytes alike, so 750kbit is 750 * 1024
 * / 8 = 96000.
 */
#include "engine/line/DelayLine.h"
#include "engine/line/LineProfiles.h"
#include "engine/line/LineRate.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace engine;

namespace {}

TEST(DelayLineTest, ChunksAreDueAfterTheOneWayDelayInOrderAndTheCloseComesLast)
{
    TDelayLine line(50 * Ms, 0, 1 << 20, 7);
    EXPECT_EQ(line.Push("ab", 1000 * Ms), 1050 * Ms);
    EXPECT_EQ(line.Push("cd", 1010 * Ms), 1060 * Ms);
    // The end mark takes the same delay as data, 1011 + 50 = 1061, and adds nothing to Held, which
    // stays at 2 + 2 = 4.
    EXPECT_EQ(line.PushEnd(1011 * Ms), 1061 * Ms);
    EXPECT_EQ(line.Held(), 4u);
    EXPECT_FALSE(line.HasDue(1049 * Ms));
    ASSERT_TRUE(line.HasDue(1050 * Ms));
    EXPECT_EQ(line.Pop().Bytes, "ab");
    EXPECT_FALSE(line.HasDue(1059 * Ms));
    EXPECT_EQ(line.NextDue(), 1060 * Ms);
    // Pop takes no time and hands out the head even though HasDue last said no: asking first is up
    // to the caller.
    EXPECT_EQ(line.Pop().Bytes, "cd");
    const TDelayLine::TChunk end = line.Pop();
    EXPECT_TRUE(end.End);
    EXPECT_TRUE(line.Empty());
    EXPECT_EQ(line.Held(), 0u);
}

TEST(DelayLineTest, JitterStaysWithinHalfEitherWayNeverBelowNothingAndNeverReorders)
{
    // One-way 50 ms with 40 ms of jitter: 30 to 70 ms after the bytes are through.
    TDelayLine line(50 * Ms, 40 * Ms, 1 << 30, 11);
    std::set<std::int64_t> delays;
    std::int64_t previous = 0;
    for (std::int64_t i = 0; i < 2000; ++i) {
        const std::int64_t through = i * 5 * Ms; // far apart: the order rule never applies
        const std::int64_t due = line.Push("x", through);
        EXPECT_GE(due - through, 30 * Ms);
        EXPECT_LE(due - through, 70 * Ms);
        EXPECT_GE(due, previous);
        previous = due;
        // Cut to whole milliseconds, 30 to 70 gives at most 41 different values, so the 35 asked
        // for below are nearly all of them.
        delays.insert((due - through) / Ms);
    }
    EXPECT_GE(delays.size(), 35u); // spread over the range, not a few values
    EXPECT_LE(*delays.begin(), 31);
    EXPECT_GE(*delays.rbegin(), 69);

    // Chunks close together: a later one never overtakes an earlier one.
    TDelayLine dense(50 * Ms, 40 * Ms, 1 << 30, 3);
    std::int64_t last = 0;
    for (std::int64_t i = 0; i < 2000; ++i) {
        const std::int64_t due = dense.Push("y", i * 100);
        EXPECT_GE(due, last);
        last = due;
    }

    // Jitter larger than the delay: never due before the bytes are through.
    TDelayLine wide(5 * Ms, 40 * Ms, 1 << 30, 5);
    for (std::int64_t i = 0; i < 500; ++i) {
        const std::int64_t through = i * 100 * Ms;
        // The delay of 5 ms less half the jitter would be 5 - 20 = -15 ms, so the sum has to be
        // cut off at the through time.
        EXPECT_GE(wide.Push("z", through), through);
    }
}

TEST(DelayLineTest, HoldsWhatTheLineCarriesInTheDelayPlusTwoChunks)
{
    // 10 kB/s, 100 ms round trip, 40 ms jitter: 70 ms of line, 700 bytes, plus
    // the chunk on the line and the one being read.
    EXPECT_EQ(TDelayLine::CapacityFor(10000, 100, 40, 1000), 2700u);
    // A rate of 0 means no limit, so there is no product of rate and time to bound the line with.
    EXPECT_EQ(TDelayLine::CapacityFor(0, 100, 0, 32768), TDelayLine::UnlimitedCapacity);
    // Half of 60000 ms at this rate is 60,000,000,000 bytes, more than 32 bits hold, and the
    // result is cut to the cap.
    EXPECT_EQ(TDelayLine::CapacityFor(2'000'000'000, 60000, 0, 32768), TDelayLine::MaxCapacity);

    TDelayLine line(50 * Ms, 0, 1700, 1);
    EXPECT_TRUE(line.HasRoomFor(1000));
    line.Push(std::string(1000, 'a'), 0);
    // The bound is inclusive: 1000 + 1000 is over 1700, while 1000 + 700 just fits.
    EXPECT_FALSE(line.HasRoomFor(1000));
    EXPECT_TRUE(line.HasRoomFor(700));
    line.Pop();
    // An empty line takes any chunk, or a chunk above the bound could never pass.
    EXPECT_TRUE(line.HasRoomFor(5000));
}

TEST(LineRateTest, ReadsBitsAndBytesWithTheirUnits)
{
    // One blank may stand before the unit, but not two, and none at the end. Fractions are
    // rounded, 1.5 to 2, but 1bit is refused instead of becoming 0, the value that means
    // unlimited.
    const struct {
        const char* Text;
        std::optional<std::int32_t> Bytes;
    } cases[] = {
        {"750kbit", 96000},
        {"1.5Mbit", 196608},
        {"64KB", 65536},
        {"9B", 9},
        {"1200", 1200},
        {"0", 0},
        {"250kbit/s", 32000},
        {"2Mbps", 262144},
        {"72bit", 9},
        {"1MB", 1048576},
        {"", std::nullopt},
        {"fast", std::nullopt},
        {"-5", std::nullopt},
        {"12 KB", 12288},
        {"1.5 Mbit/s", 196608},
        {"12  KB", std::nullopt},
        {"12 ", std::nullopt},
        {"64kb", std::nullopt},
        {"1bit", std::nullopt},
        {"3GB", std::nullopt},
        {"1.5", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseRate(c.Text), c.Bytes) << c.Text;
    EXPECT_EQ(RateText(96000), "750 kbit/s");
    EXPECT_EQ(RateText(196608), "1.5 Mbit/s");
    EXPECT_EQ(RateText(9), "72 bit/s");
    // 1.6 Mbit/s is 209715.2 bytes, kept as 209715; the text is rounded, so the lost fraction does
    // not show.
    EXPECT_EQ(RateText(209715), "1.6 Mbit/s");
    EXPECT_EQ(RateText(0), "unlimited");
}

TEST(LineProfilesTest, EveryProfileHasItsFiguresAndIsFoundByNameInAnyCase)
{
    for (const TLineProfile& profile : LineProfiles) {
        EXPECT_GT(profile.DownBytesPerSecond, 0) << profile.Name;
        EXPECT_GT(profile.UpBytesPerSecond, 0) << profile.Name;
        EXPECT_GT(profile.LatencyMs, 0) << profile.Name;
        ASSERT_TRUE(FindLineProfile(profile.Name).has_value());
    }
    const auto regular3g = FindLineProfile("regular 3g");
    ASSERT_TRUE(regular3g.has_value());
    EXPECT_EQ(RateText(regular3g->DownBytesPerSecond), "750 kbit/s");
    EXPECT_EQ(RateText(regular3g->UpBytesPerSecond), "250 kbit/s");
    EXPECT_EQ(regular3g->LatencyMs, 100);
    EXPECT_FALSE(FindLineProfile("5G").has_value());
}
