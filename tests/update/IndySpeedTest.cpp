#include "update/IndySpeed.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>

using update::TIndySpeed;

namespace {

// A tick counter that the test moves by hand.
struct TTicks {
    std::uint32_t Now = 0;
    TIndySpeed Speed { [this] { return Now; } };
};

} // namespace

TEST(IndySpeed, FormatsSizes)
{
    std::setlocale(LC_NUMERIC, "C");
    const struct {
        std::int64_t Bytes;
        const char* Text;
    } cases[] = {
        { 0, "0 Kb" },
        { 1023, "1 Kb" },
        { 1048575, "1024 Kb" },
        { 1048576, "1.00 Mb" },
        { 5 * 1048576 + 524288, "5.50 Mb" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(TIndySpeed::FormatSize(c.Bytes), c.Text) << c.Bytes;
}

TEST(IndySpeed, FormatsSpeedFromTheStartTick)
{
    std::setlocale(LC_NUMERIC, "C");
    TTicks t;
    t.Now = 5000;
    t.Speed.StartTiming();
    EXPECT_EQ(t.Speed.FormatSpeed(100000), "0 Kb/s");
    t.Now += 2000;
    EXPECT_EQ(t.Speed.FormatSpeed(2048), "1.00 Kb/s");
    EXPECT_EQ(t.Speed.FormatSpeed(4 * 1048576), "2.00 Mb/s");
}

TEST(IndySpeed, EstimatesRemainingTime)
{
    TTicks t;
    t.Speed.StartTiming();
    t.Now = 1000;
    EXPECT_EQ(t.Speed.FormatRemainingTime(10, 100), "") << "no estimate in the first second";
    t.Now = 2000;
    const struct {
        std::int64_t Done, Total;
        const char* Text;
    } cases[] = {
        { 1000, 1000 + 1800000, "01:00:00" }, // exactly one hour left
        { 1000, 1000 + 1799500, "59:59" },
        { 1000, 3000, "00:04" },
        { 1000, 1000 + 45000000, "01:00:00" }, // 25 hours wrap like a time of day
        { 0, 1000, "" },
        { 1000, 0, "" },                        // unknown total
    };
    for (const auto& c : cases)
        EXPECT_EQ(t.Speed.FormatRemainingTime(c.Done, c.Total), c.Text) << c.Done << " of " << c.Total;
}

TEST(IndySpeed, SurvivesTheTickCounterWrapping)
{
    std::setlocale(LC_NUMERIC, "C");
    TTicks t;
    t.Now = 0xFFFFFFFFu - 999;
    t.Speed.StartTiming();
    t.Now = 3000; // 4000 ms later, across the wrap
    EXPECT_EQ(t.Speed.FormatRemainingTime(1000, 2000), "00:04");
    EXPECT_EQ(t.Speed.FormatSpeed(4000 * 1024), "1000.00 Kb/s");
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
    EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF"), 32u);
    EXPECT_NE(name, update::GetUniqueTempName());
}
