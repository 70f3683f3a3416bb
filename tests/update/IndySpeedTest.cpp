/*
 * Checks how TIndySpeed turns byte counts and a tick counter into texts for size, speed and
 * remaining time, and checks the names for temporary files. The counter is a plain variable that
 * each test moves by hand, so every expected figure follows from exact milliseconds. Timing begins
 * with StartTiming, and the calls after it must see the counter move forward, also across its
 * wrap. Texts with decimals depend on the C locale, which the tests concerned set first.
 */
#include "update/IndySpeed.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <filesystem>

using update::TIndySpeed;

namespace {

// A tick counter that the test moves by hand.
struct TTicks {
    std::uint32_t Now = 0;
    // The lambda reads Now through this object's address, so a copied or moved TTicks would still
    // follow the old counter.
    TIndySpeed Speed{[this] { return Now; }};
};

} // namespace

TEST(IndySpeed, FormatsSizes)
{
    std::setlocale(LC_NUMERIC, "C");
    // Below 1048576 bytes the size is given in whole Kb, rounded: 1023 becomes 1 Kb, and 1048575
    // becomes 1024 Kb instead of switching unit. From there on it is Mb with two decimals.
    const struct {
        std::int64_t Bytes;
        const char* Text;
    } cases[] = {
        {0, "0 Kb"}, {1023, "1 Kb"}, {1048575, "1024 Kb"}, {1048576, "1.00 Mb"}, {5 * 1048576 + 524288, "5.50 Mb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TIndySpeed::FormatSize(c.Bytes), c.Text) << c.Bytes;
}

// Bytes per second that a speed text stands for; -1 for no figure.
double RateOf(const std::string& text)
{
    if (text.empty())
        return -1;
    double value = 0;
    char unit[8] = {};
    EXPECT_EQ(std::sscanf(text.c_str(), "%lf %7s", &value, unit), 2) << text;
    // Units are powers of 1024, so "1.50 Mb/s" gives 1.5 * 1024 * 1024 = 1572864. Any other unit
    // is taken as Kb/s.
    return value * 1024 * (std::string(unit) == "Mb/s" ? 1024 : 1);
}

TEST(IndySpeed, NoSpeedFigureBeforeItMeansSomethingAndNoneAboveTheRealRate)
{
    std::setlocale(LC_NUMERIC, "C");
    // The first bytes of an answer often wait in buffers and arrive at once,
    // in one read or several; the rest comes at the server's pace.
    const struct {
        const char* Name;
        double Rate;
        int BurstBytes, BurstReads, ChunkBytes;
    } transfers[] = {
        {"60 KB/s behind one buffer", 60 * 1024, 16384, 1, 6144},
        {"100 KB/s behind two buffers", 100 * 1024, 32768, 2, 16384},
        {"100 KB/s in small steps", 100 * 1024, 1024, 1, 1024},
        {"2 KB/s", 2048, 1024, 1, 1024},
        {"10 MB/s", 10 * 1048576, 65536, 4, 16384},
    };
    for (const auto& transfer : transfers) {
        TTicks t;
        t.Now = 5000;
        t.Speed.StartTiming();
        EXPECT_EQ(t.Speed.FormatSpeed(0), "") << transfer.Name;
        std::int64_t done = 0;
        // The first byte arrives 30 ms after StartTiming, and all time limits below count from
        // this moment.
        const std::uint32_t firstByte = t.Now + 30;
        for (int read = 0; read < transfer.BurstReads; ++read) {
            t.Now = firstByte + static_cast<std::uint32_t>(read);
            done += transfer.BurstBytes / transfer.BurstReads;
            EXPECT_EQ(t.Speed.FormatSpeed(done), "") << transfer.Name;
        }
        const std::int64_t burst = done;
        bool shown = false;
        for (int chunk = 1; t.Now - firstByte < 6000; ++chunk) {
            done = burst + static_cast<std::int64_t>(chunk) * transfer.ChunkBytes;
            // Chunk n arrives when the steady rate has delivered n chunks. At 60 KB/s a chunk of
            // 6144 bytes takes 100 ms, so at 100 ms 16384 + 6144 = 22528 bytes are done. Dividing
            // these by the time would show 220 Kb/s, the false peak this test rules out.
            t.Now = firstByte + static_cast<std::uint32_t>(chunk * transfer.ChunkBytes / transfer.Rate * 1000);
            const std::string text = t.Speed.FormatSpeed(done);
            const double rate = RateOf(text);
            if (t.Now - firstByte < 500) {
                EXPECT_EQ(text, "") << transfer.Name << " at " << t.Now - firstByte << " ms";
            }
            if (rate >= 0) {
                shown = true;
                // For the 60 KB/s transfer the two bounds allow 48 to 66 Kb/s.
                EXPECT_LE(rate, transfer.Rate * 1.10)
                    << transfer.Name << ": " << text << " at " << t.Now - firstByte << " ms";
                EXPECT_GE(rate, transfer.Rate * 0.80) << transfer.Name << ": " << text;
            }
            // Staying blank would satisfy the checks above, so a figure is demanded after two
            // seconds at the latest.
            if (t.Now - firstByte >= 2000) {
                EXPECT_TRUE(shown) << transfer.Name << " still shows no speed after 2 s";
            }
        }
    }
}

TEST(IndySpeed, EstimatesRemainingTime)
{
    TTicks t;
    t.Speed.StartTiming();
    t.Now = 1000;
    EXPECT_EQ(t.Speed.FormatRemainingTime(10, 100), "") << "no estimate in the first second";
    t.Now = 2000;
    // 1000 bytes in 2000 ms are 500 bytes per second. 1800000 bytes left take 3600 s, 1799500 take
    // 3599 s or "59:59", and 2000 take 4 s. 45000000 take 90000 s, which is 25 hours and shows as
    // one. With nothing done there is no rate to divide by.
    const struct {
        std::int64_t Done, Total;
        const char* Text;
    } cases[] = {
        {1000, 1000 + 1800000, "01:00:00"}, // exactly one hour left
        {1000, 1000 + 1799500, "59:59"},
        {1000, 3000, "00:04"},
        {1000, 1000 + 45000000, "01:00:00"}, // 25 hours wrap like a time of day
        {0, 1000, ""},
        {1000, 0, ""}, // unknown total
    };
    for (const auto& c : cases)
        EXPECT_EQ(t.Speed.FormatRemainingTime(c.Done, c.Total), c.Text) << c.Done << " of " << c.Total;
}

TEST(IndySpeed, SurvivesTheTickCounterWrapping)
{
    std::setlocale(LC_NUMERIC, "C");
    TTicks t;
    // This is 1000 ticks before the 32-bit counter returns to 0. Unsigned subtraction gives 3000 -
    // Now = 4000, so the elapsed time stays right.
    t.Now = 0xFFFFFFFFu - 999;
    t.Speed.StartTiming();
    t.Now = 3000; // 4000 ms later, across the wrap
    EXPECT_EQ(t.Speed.FormatRemainingTime(1000, 2000), "00:04");
    // The first call with data only sets the starting point. The next one adds 4000 * 1024 bytes
    // in 4000 ms, which is exactly 1000 Kb/s when the first byte is left out.
    EXPECT_EQ(t.Speed.FormatSpeed(1), "");
    t.Now += 4000;
    EXPECT_EQ(t.Speed.FormatSpeed(1 + 4000 * 1024), "1000.00 Kb/s");
}

TEST(IndySpeed, MakesTempNames)
{
    const std::string dir = update::GetTempDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    const std::string name = update::GetUniqueTempName();
    EXPECT_EQ(name.size(), 36u);
    EXPECT_EQ(name.substr(32), ".tmp");
    // The name is 32 upper-case hex digits and ".tmp", 36 characters in all, so the first
    // character that is no digit is the dot at index 32.
    EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF"), 32u);
    EXPECT_NE(name, update::GetUniqueTempName());
}
