/*
 * Checks how byte counts and speed presets are worded, then runs RefreshStatistics against live
 * echo connections. A pass asks TRecordingList for a row for a new connection, fills it with texts
 * and colours, and returns the status texts. When a connection with a row ends, the row loses its
 * worker and its address goes into Mapping_.ClosedRows(). Stop comes before the final look at
 * those rows, because it waits for the disconnect handlers that fill them.
 */
#include "engine/line/SpeedPresets.h"
#include "engine/report/StatisticsPass.h"
#include "support/RelayFixture.h"

#include <functional>
#include <list>
#include <memory>

using namespace engine;
using namespace testsupport;

TEST(FormatBytesTest, UnitsRoundingAndSeparator)
{
    // A unit starts one past its threshold: 1024 is still Bytes, 1025 is KB. MB is the largest
    // unit, so 5 << 30 reads 5120.00 MB.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 Bytes"},
        {-5, "-5 Bytes"},
        {1024, "1024 Bytes"},
        {1025, "1.00 KB"},
        {1152, "1.13 KB"}, // 1.125: halves away from zero
        {1048576, "1024.00 KB"},
        {1048577, "1.00 MB"},
        {1048576 + 5243, "1.01 MB"},                            // 1.0050001 rounds up
        {std::int64_t{5} << 30, "5120.00 MB"},                  // beyond 32 bits
        {std::int64_t{1048576} * 1023 + 1048575, "1024.00 MB"}, // rounds up into the next whole
    };
    for (const auto& [count, text] : cases)
        EXPECT_EQ(FormatBytes(count), text) << count;
    EXPECT_EQ(FormatBytes(1152, ','), "1,13 KB");
}

TEST(SpeedPresetsTest, TableEndsAndLookup)
{
    EXPECT_EQ(SpeedPresets.front().Caption, "Serial (75bps)");
    // Rates are whole bytes: 75 / 8 = 9.375 is cut to 9, and 56 * 1024 / 8 = 7168. The fixed
    // indexes below also pin the order, so a preset inserted before them fails here.
    EXPECT_EQ(SpeedPresets.front().BytesPerSecond, 9);
    EXPECT_EQ(SpeedPresets[15].Caption, "Modem (56k)");
    EXPECT_EQ(SpeedPresets[15].BytesPerSecond, 7168);
    EXPECT_EQ(SpeedPresets[26].BytesPerSecond, 13107200);
    EXPECT_EQ(SpeedPresets.back().Caption, "<Fullspeed>");
    EXPECT_EQ(SpeedPresets.back().BytesPerSecond, 0);
    EXPECT_EQ(FindSpeedPreset("Broadband 256kb/s")->BytesPerSecond, 32768);
    // The lookup is case-sensitive: only the first letter differs from the caption found above.
    EXPECT_FALSE(FindSpeedPreset("broadband 256kb/s"));
}

namespace {

class TRecordingList final : public TStatisticsList {
public:
    struct TRow final : TStatsRow {
        TIdMappedPortThread* Shown = nullptr;
        TTexts Texts;
        TColors Colors{};
        TIdMappedPortThread* Worker() const override { return Shown; }
        void SetWorker(TIdMappedPortThread* worker) override { Shown = worker; }
    };
    TStatsRow* AddRow(TIdMappedPortThread& worker, const TTexts& texts) override
    {
        auto row = std::make_unique<TRow>();
        row->Shown = &worker;
        row->Texts = texts;
        // Keeps the first texts apart, since SetRowTexts later overwrites those in the row.
        Added.push_back(texts);
        Rows.push_back(std::move(row));
        // Called once the row is stored with its worker set, so a connection ending in here meets
        // a finished row.
        if (OnAdd)
            OnAdd();
        return Rows.back().get();
    }
    // The cast holds because AddRow makes only TRow objects.
    void SetRowTexts(TStatsRow& row, const TTexts& texts) override { static_cast<TRow&>(row).Texts = texts; }
    void SetRowColors(TStatsRow& row, const TColors& colors) override { static_cast<TRow&>(row).Colors = colors; }

    // Runs inside AddRow, where a window may take its time.
    std::function<void()> OnAdd;
    std::vector<TTexts> Added;
    // Rows are held by pointer and not erased, so the addresses handed to the relay stay valid
    // while the list lives.
    std::list<std::unique_ptr<TRow>> Rows;
};

} // namespace

TEST_F(TRelayFixture, StatisticsShowEachConnectionAndHandTheRowBackWhenItEnds)
{
    TRecordingList list;
    const auto empty = RefreshStatistics(Mapping_, list);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty,
              (TStatusTexts{"R: 0 Bytes", "S: 0 Bytes", "Avg.R: 0 Bytes/s", "Avg.S: 0 Bytes/s", "Avg: 0 Bytes/s"}));

    TTestServer target(Echo);
    const int port = Start(target.Port());
    {
        TSocket client = ConnectTo(port);
        SendAll(client, std::string(2000, 'a'));
        // The whole echo must be back first, so that 2000 bytes have gone each way before the pass
        // counts them.
        ASSERT_EQ(ReceiveExactly(client, 2000).size(), 2000u);

        const auto status = RefreshStatistics(Mapping_, list);
        ASSERT_TRUE(status);
        ASSERT_EQ(list.Rows.size(), 1u);
        // The row is added with dashes, and the same pass then fills in the figures checked below.
        EXPECT_EQ(list.Added.front(), (TStatisticsList::TTexts{"127.0.0.1", "-", "-", "-", "-"}));
        const auto& texts = list.Rows.front()->Texts;
        EXPECT_EQ(texts[0], "127.0.0.1");
        EXPECT_EQ(texts[1], "0 Bytes"); // nothing under way: no "/s"
        // 2000 / 1024 = 1.953, shown as 1.95 KB.
        EXPECT_EQ(texts[3], "1.95 KB");
        EXPECT_EQ(texts[4], "1.95 KB");
        EXPECT_EQ((*status)[0], "R: 1.95 KB");
        EXPECT_EQ((*status)[1], "S: 1.95 KB");

        // A second pass refreshes the row in place.
        ASSERT_TRUE(RefreshStatistics(Mapping_, list));
        EXPECT_EQ(list.Rows.size(), 1u);
        EXPECT_EQ(list.Rows.front()->Colors[1], TCellColor::LightGreen); // nothing late
        EXPECT_EQ(list.Rows.front()->Colors[3], TCellColor::Window);     // nothing under way
    }
    Stop(); // waits for the worker: its disconnect handler has run
    auto closed = Mapping_.ClosedRows().Lock();
    ASSERT_EQ(closed.Items().size(), 1u);
    EXPECT_EQ(closed.Items().front(), list.Rows.front().get());
    EXPECT_EQ(list.Rows.front()->Worker(), nullptr);
}

// The list's code runs with no lock of the relay held: a connection can end
// meanwhile (its disconnect takes the handler registry's lock), and the row
// made for it then goes to the ended ones as its disconnect would have sent it.
TEST_F(TRelayFixture, RowMadeWhileItsConnectionEndsIsHandedBack)
{
    TTestServer target(Echo);
    const int port = Start(target.Port());
    auto client = std::make_unique<TSocket>(ConnectTo(port));
    RoundTrip(*client);

    TRecordingList list;
    bool ended = false;
    list.OnAdd = [&] {
        // Closes the client and waits for its handler to go while AddRow is still running. If the
        // pass held a lock that the disconnect needs, the wait would fail and ended stay false.
        client.reset();
        ended = testsupport::WaitUntil([&] { return Handlers() == 0; });
    };
    ASSERT_TRUE(RefreshStatistics(Mapping_, list));
    ASSERT_TRUE(ended);
    ASSERT_EQ(list.Rows.size(), 1u);
    // AddRow had set the worker, so null shows that it was cleared afterwards.
    EXPECT_EQ(list.Rows.front()->Worker(), nullptr);
    {
        // The block gives this lock back before the check after Stop takes it again.
        auto closed = Mapping_.ClosedRows().Lock();
        ASSERT_EQ(closed.Items().size(), 1u);
        EXPECT_EQ(closed.Items().front(), list.Rows.front().get());
    }
    Stop();
    EXPECT_EQ(Mapping_.ClosedRows().Lock().Items().size(), 1u); // its disconnect handed nothing back twice
}

TEST_F(TRelayFixture, ConnectionWithoutRowIsNotHandedBack)
{
    TTestServer target(Echo);
    const int port = Start(target.Port());
    {
        TSocket client = ConnectTo(port);
        RoundTrip(client);
    }
    // No statistics pass ran, so the connection ends without a row and there is nothing to hand
    // back.
    Stop();
    EXPECT_TRUE(Mapping_.ClosedRows().Lock().Items().empty());
}
