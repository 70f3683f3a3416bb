// The paced line piece by piece, on a clock of the test's own: when each
// piece is released, how far the stream runs ahead of or behind the line,
// how often the relay must wake, and a change of the line on the way.
#include "engine/line/LinePacer.h"
#include "engine/line/RateMeter.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace engine;

namespace {

constexpr std::int64_t Start = 1'000'000 * Ms;

struct TDelivery {
    std::int64_t At;
    std::size_t Bytes;
};

// Drives one direction as the relay loop does, with a sender that always
// has data: at each wake-up it releases what is due and takes what the line
// allows. Counts the wake-ups that only time could cause.
struct TRun {
    std::vector<TDelivery> Deliveries;
    int Wakes = 0;
    int Pieces = 0;
};

TRun Stream(TLinePacer& pacer, TLineBudget& line, std::size_t total, std::int64_t from,
            const std::function<void(std::int64_t now)>& atWake = {})
{
    TRun run;
    std::size_t taken = 0;
    std::size_t delivered = 0;
    std::int64_t now = from;
    while (delivered < total) {
        if (atWake)
            atWake(now);
        while (pacer.HasDue(now)) {
            const std::size_t n = pacer.Release().Bytes.size();
            delivered += n;
            run.Deliveries.push_back({now, n});
        }
        while (taken < total && pacer.MayTake(now)) {
            const std::size_t n = std::min(pacer.NextPieceSize(), total - taken);
            pacer.Take(std::string(n, 'x'), line, now, now);
            taken += n;
            ++run.Pieces;
        }
        const std::int64_t next = pacer.Empty() ? pacer.ReadyAt() : pacer.NextDue();
        if (next == TLinePacer::Never || next <= now)
            break;
        now = next;
        ++run.Wakes;
    }
    return run;
}

} // namespace

TEST(LinePacerTest, PiecesAreOnePacketOrFiveMillisecondsOfLine)
{
    const struct {
        std::int32_t Rate;
        std::size_t Piece;
    } cases[] = {{6400, 1460},
                 {96000, 1460},
                 {1'000'000, 5000},
                 {12'500'000, 62500},
                 {0, TLinePacer::MaxPiece},
                 {400'000'000, TLinePacer::MaxPiece}};
    for (const auto& c : cases)
        EXPECT_EQ(TLinePacer::PieceSize(c.Rate), c.Piece) << c.Rate;
}

TEST(LinePacerTest, TheFirstByteArrivesAfterTheOneWayDelayAndOnePacketsLineTime)
{
    // Regular 3G: 96000 bytes/s, 100 ms round trip.
    TLinePacer pacer(1);
    pacer.SetShape({96000, 100, 0});
    TLineBudget line;
    const TRun run = Stream(pacer, line, 17 * 1024, Start);
    ASSERT_FALSE(run.Deliveries.empty());
    const std::int64_t packetUs = 1460 * 1'000'000 / 96000;
    EXPECT_EQ(run.Deliveries.front().At - Start, 50 * Ms + packetUs);
    EXPECT_EQ(run.Deliveries.front().Bytes, 1460u);
    // The last byte follows at the line's pace, not together with the first.
    EXPECT_NEAR(static_cast<double>(run.Deliveries.back().At - Start), 50'000.0 + 17 * 1024 * 1e6 / 96000, 2000);
}

TEST(LinePacerTest, ALongAnswerKeepsToTheLineAndWakesTheRelayOncePerPiece)
{
    const struct {
        std::int32_t Rate;
        std::int32_t LatencyMs;
        std::int32_t JitterMs;
    } lines[] = {{6400, 500, 0},     {96000, 100, 0},     {96000, 100, 40},
                 {1'000'000, 20, 0}, {12'500'000, 20, 0}, {32000, 0, 0}};
    for (const auto& l : lines) {
        SCOPED_TRACE(testing::Message() << l.Rate << " B/s, " << l.LatencyMs << " ms, jitter " << l.JitterMs);
        TLinePacer pacer(7);
        pacer.SetShape({l.Rate, l.LatencyMs, l.JitterMs});
        TLineBudget line;
        const std::size_t total = 200 * 1024;
        const TRun run = Stream(pacer, line, total, Start);
        EXPECT_LE(run.Wakes, run.Pieces);
        // The ideal line has delivered rate × (t − one-way delay) at t.
        const double packet = 1460;
        const double lagBound = l.Rate * 0.010 + 2 * packet + l.Rate * l.JitterMs / 2000.0;
        double delivered = 0;
        double worstLead = 0;
        double worstLag = 0;
        for (const TDelivery& d : run.Deliveries) {
            const double ideal = std::max(0.0, l.Rate * ((d.At - Start) / 1e6 - l.LatencyMs / 2000.0));
            delivered += static_cast<double>(d.Bytes);
            worstLead = std::max(worstLead, delivered - ideal);
            worstLag = std::max(worstLag, ideal - (delivered - static_cast<double>(d.Bytes)));
        }
        EXPECT_LE(worstLead, 2 * packet + static_cast<double>(TLinePacer::PieceSize(l.Rate)));
        EXPECT_LE(worstLag, lagBound + static_cast<double>(TLinePacer::PieceSize(l.Rate)));
    }
}

TEST(LinePacerTest, AChangeOfTheLineAppliesFromTheNextPiece)
{
    TLinePacer pacer(3);
    pacer.SetShape({64 * 1024, 40, 0});
    TLineBudget line;
    bool changed = false;
    const std::int64_t changeAt = Start + 1000 * Ms;
    const TRun run = Stream(pacer, line, 256 * 1024, Start, [&](std::int64_t now) {
        if (!changed && now >= changeAt) {
            pacer.SetShape({256 * 1024, 40, 0});
            changed = true;
        }
    });
    ASSERT_TRUE(changed);
    // About 64 KiB in the first second, the remaining ~192 KiB at 256 KiB/s.
    const double took = static_cast<double>(run.Deliveries.back().At - Start) / 1e6;
    EXPECT_NEAR(took, 1.0 + (256.0 - 64.0 + 40.0 * 64 / 1000) / 256.0 + 0.02, 0.06);
}

TEST(LinePacerTest, BytesAfterAPauseNeverArriveBeforeTheIdealLine)
{
    // Both directions on one budget, as a half-duplex line: the answer is
    // read 50 ms after the request was booked, with the line idle between.
    TLineBudget line;
    TLinePacer up(1);
    TLinePacer down(2);
    for (TLinePacer* p : {&up, &down})
        p->SetShape({1'000'000, 100, 0});
    up.Take(std::string(64, 'x'), line, Start, Start);
    const std::int64_t answerRead = Start + 50 * Ms;
    down.Take(std::string(64, 'x'), line, answerRead, answerRead);
    // Its own 64 us of line and the one-way delay, counted from when it was read.
    EXPECT_EQ(up.NextDue(), Start + 64 + 50 * Ms);
    EXPECT_EQ(down.NextDue(), answerRead + 64 + 50 * Ms);
}

TEST(LinePacerTest, ConnectionsOnOneBudgetShareItsRate)
{
    TLineBudget line;
    TLinePacer a(1);
    TLinePacer b(2);
    for (TLinePacer* p : {&a, &b})
        p->SetShape({100'000, 0, 0});
    std::size_t got[2] = {0, 0};
    for (std::int64_t now = Start; now < Start + 2000 * Ms; now += Ms) {
        int i = 0;
        for (TLinePacer* p : {&a, &b}) {
            while (p->HasDue(now))
                got[i] += p->Release().Bytes.size();
            if (p->MayTake(now))
                p->Take(std::string(p->NextPieceSize(), 'x'), line, now, now);
            ++i;
        }
    }
    EXPECT_NEAR(static_cast<double>(got[0] + got[1]), 200'000.0, 3 * 1460.0);
    EXPECT_NEAR(static_cast<double>(got[0]), static_cast<double>(got[1]), 2 * 1460.0);
}

TEST(RateMeterTest, ATransferSpreadOverItsLineTimeCountsWhatHasCrossedSoFar)
{
    // Two connections taking turns on one line of 1000 B/s, 250 bytes each,
    // read every 10 ms as they go.
    TRateMeter first;
    TRateMeter second;
    for (std::int64_t now = 10'000; now < 13'000; now += 10) {
        if (now % 500 == 0)
            first.AddOver(250, now, now + 250);
        if (now % 500 == 250)
            second.AddOver(250, now, now + 250);
        if (now < 11'300)
            continue;
        const TRateMeter::TReading a = first.Read(now);
        const TRateMeter::TReading b = second.Read(now);
        ASSERT_EQ(a.SpanMs, b.SpanMs);
        // Together they are the line, whatever the moment of the reading.
        EXPECT_NEAR(static_cast<double>(a.Bytes + b.Bytes) * 1000.0 / static_cast<double>(a.SpanMs), 1000.0, 2.0)
            << now;
    }
    // Half way through a transfer, half of it has crossed.
    TRateMeter one;
    one.AddOver(1000, 20'000, 21'000);
    EXPECT_EQ(one.Read(20'500).Bytes, 500);
    EXPECT_EQ(one.Read(20'999).Bytes, 999);
}

TEST(RateMeterTest, CountsAboutTheLastSecond)
{
    TRateMeter meter;
    EXPECT_EQ(meter.Read(5000).SpanMs, 0);
    // 1000 bytes every 10 ms for 3 s.
    for (std::int64_t t = 5000; t < 8000; t += 10)
        meter.Add(1000, t);
    const TRateMeter::TReading r = meter.Read(7999);
    EXPECT_NEAR(static_cast<double>(r.Bytes) * 1000.0 / static_cast<double>(r.SpanMs), 100'000.0, 1500.0);
    // Young: the span is its age, so the first figures are not too low.
    TRateMeter young;
    young.Add(5000, 10'000);
    young.Add(5000, 10'200);
    EXPECT_EQ(young.Read(10'250).SpanMs, 250);
    // Idle for a second: nothing left.
    EXPECT_EQ(meter.Read(9100).Bytes, 0);
}
