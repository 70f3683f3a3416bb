// A recorded line: its trace read from a file as data only, the bytes that
// each stretch of time carries, the trace's repeat, and a gap that holds the
// data without losing any, on a clock of the test's own.
#include "engine/line/LinePacer.h"
#include "engine/line/LineTrace.h"
#include "support/LineTime.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace engine;
using testsupport::TTempDir;

namespace {

constexpr std::int64_t TraceStart = 1'000'000 * Ms;

struct TDelivered {
    std::map<std::int64_t, std::size_t> Per100Ms; // bytes by the 100 ms since the start they arrived in
    std::string Received;
    std::string Sent;
};

// A sender that always has data, for as long as until, driven as the relay
// loop drives a direction.
TDelivered StreamTrace(TLinePacer& pacer, std::int64_t until)
{
    TLineBudget line;
    TDelivered run;
    std::int64_t now = TraceStart;
    std::size_t taken = 0;
    while (now < until) {
        while (pacer.HasDue(now)) {
            const std::string bytes = pacer.Release().Bytes;
            run.Per100Ms[(now - TraceStart) / (100 * Ms)] += bytes.size();
            run.Received += bytes;
        }
        while (pacer.MayTake(now)) {
            std::string bytes = std::to_string(taken++) + ":";
            bytes.resize(Packet, 'p');
            run.Sent += bytes;
            pacer.Take(std::move(bytes), line, now, now);
        }
        now = pacer.Empty() ? pacer.TakesAt() : pacer.NextDue();
    }
    return run;
}

// Opportunities of a trace within each 100 ms, over count periods.
std::map<std::int64_t, std::size_t> SlotsPer100Ms(const std::vector<std::int64_t>& ms, int periods)
{
    std::map<std::int64_t, std::size_t> slots;
    for (int p = 0; p < periods; ++p)
        for (const std::int64_t t : ms)
            ++slots[(p * ms.back() + t) / 100];
    return slots;
}

std::vector<std::int64_t> Falling()
{
    // 2 s at 8 packets per 10 ms, then 2 s at 1 per 40 ms.
    std::vector<std::int64_t> ms;
    for (std::int64_t t = 1; t <= 2000; t += 10)
        ms.insert(ms.end(), 8, t);
    for (std::int64_t t = 2040; t <= 4000; t += 40)
        ms.push_back(t);
    return ms;
}

} // namespace

TEST(LineTraceTest, EachStretchOfTimeCarriesItsOpportunitiesAndTheTraceRepeats)
{
    const std::vector<std::int64_t> ms = Falling();
    TLinePacer pacer(1);
    TLineShape shape;
    shape.Trace = TLineTrace::Of(ms);
    // A round trip of 200 ms: the line holds what its fastest stretch carries in 100 ms.
    shape.LatencyMs = 200;
    pacer.SetShape(shape);
    // Ten slots of eight, and the one that ends the period before them.
    EXPECT_EQ(shape.Trace->PeakBytesPerSecond(), 81 * 1500 * 10);
    // Everything arrives 100 ms after its slot: shift the arrivals back by one window.
    TDelivered run = StreamTrace(pacer, TraceStart + 3 * ms.back() * Ms + 100 * Ms);
    std::map<std::int64_t, std::size_t> shifted;
    for (const auto& [window, bytes] : run.Per100Ms)
        shifted[window - 1] = bytes;
    run.Per100Ms = shifted;
    const auto slots = SlotsPer100Ms(ms, 3);
    std::int64_t delivered = 0;
    std::int64_t carried = 0;
    for (std::int64_t window = 0; window + 1 < 3 * ms.back() / 100; ++window) {
        delivered += static_cast<std::int64_t>(run.Per100Ms.count(window) ? run.Per100Ms.at(window) : 0);
        carried += static_cast<std::int64_t>((slots.count(window) ? slots.at(window) : 0) * TLineTrace::PacketBytes);
        // What has arrived by the end of each 100 ms is what the trace carried by then, within one packet.
        ASSERT_NEAR(static_cast<double>(delivered), static_cast<double>(carried), 1500.0 + Packet) << window;
    }
    EXPECT_EQ(run.Received, run.Sent.substr(0, run.Received.size()));
}

TEST(LineTraceTest, AGapHoldsTheDataAndLosesNothingAndTheDelayStillApplies)
{
    // 10 ms slots, a 2 s stop every 10 s.
    std::vector<std::int64_t> ms;
    for (std::int64_t t = 10; t <= 10000; t += 10)
        if (t <= 8000 || t == 10000)
            ms.push_back(t);
    TLinePacer pacer(1);
    TLineShape shape;
    shape.LatencyMs = 100;
    shape.Trace = TLineTrace::Of(ms);
    pacer.SetShape(shape);
    const TDelivered run = StreamTrace(pacer, TraceStart + 12000 * Ms);
    // Nothing between 8.05 s and 10.05 s (the gap and the one-way delay), everything before and after in order.
    for (std::int64_t window = 81; window < 100; ++window)
        EXPECT_EQ(run.Per100Ms.count(window), 0u) << window;
    EXPECT_GT(run.Per100Ms.at(100), 0u);
    EXPECT_GT(run.Per100Ms.at(110), 0u);
    EXPECT_EQ(run.Received, run.Sent.substr(0, run.Received.size()));
}

TEST(LineTraceTest, ATraceIsReadAsDataAndAFileThatIsNoTraceIsRefusedWithoutItsContents)
{
    TTempDir dir;
    const auto write = [&](const char* name, const std::string& text) {
        std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    };
    std::string error;
    const auto trace = TLineTrace::Load("--down-trace", write("good", "1\n1\n5\r\n\n10\n"), error);
    ASSERT_TRUE(trace) << error;
    EXPECT_EQ(trace->Opportunities(), 4u);
    EXPECT_EQ(trace->PeriodMs(), 10);
    EXPECT_EQ(trace->MeanBytesPerSecond(), 4 * 1500 * 100);

    const struct {
        std::string Path;
        const char* Says;
    } cases[] = {
        {write("words", "1\nsecret-token\n"), "is malformed: line 2 is not a whole number of milliseconds"},
        {write("negative", "5\n-1\n"), "is malformed: line 2 is not a whole number of milliseconds"},
        {write("back", "5\n3\n"), "is malformed: line 2 goes back in time"},
        {write("empty", ""), "it needs at least one millisecond above 0"},
        {write("zero", "0\n0\n"), "it needs at least one millisecond above 0"},
        {(dir / "missing").string(), "cannot read the trace"},
        {dir.Path().string(), "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {"", "--down-trace: names no file"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(TLineTrace::Load("--down-trace", c.Path, error)) << c.Path;
        EXPECT_NE(error.find(c.Says), std::string::npos) << error;
        EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    }
}
