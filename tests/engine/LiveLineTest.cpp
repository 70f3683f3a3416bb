// What a script does to a running line, through real sockets: offline and
// back without a byte lost, a byte limit that cuts a download, one
// connection closed or all of them reset, and the figures it reads back.
#include "engine/line/LiveLine.h"
#include "engine/report/ConnectionFigures.h"
#include "support/Bytes.h"
#include "support/Loopback.h"
#include "support/RelayFixture.h"
#include "support/TestClockFixture.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

using namespace engine;
using namespace testsupport;

namespace {

// The speed alone (each transfer charged by the handler, off the relay's
// clock: none of its time shows on a clock of the test's own), and a line
// with conditions (paced piece by piece by the relay's loop).
struct TLineCase {
    const char* Name;
    TEngineSettings Settings;
    // On the relay's clock: an echo's round trip of four bytes each way.
    std::int64_t RoundTripUs;
    // The last of total bytes down a line that was idle until now, when
    // those before them took their line time already: the line carries its
    // division's remainder on, so that only the whole is exact.
    std::int64_t RestUs(std::size_t total, std::size_t before) const
    {
        if (!Settings.Conditions.InForce())
            return 0;
        const std::int64_t rate = Settings.BytesPerSecond;
        return LineTime(total, rate) - LineTime(before, rate) + Settings.Conditions.LatencyMs * Ms / 2;
    }
};

std::vector<TLineCase> LineCases()
{
    TEngineSettings charged;
    charged.BytesPerSecond = 64 * 1024;
    TEngineSettings paced = charged;
    paced.Conditions.LatencyMs = 20;
    return {{"speed only", charged, 0}, {"line conditions", paced, 20 * Ms + 2 * LineTime(4, 64 * 1024)}};
}

class TLiveLineTest : public TRelayFixture {
protected:
    void SetOffline(bool offline)
    {
        TEngineSettings settings = Mapping_.Settings();
        settings.Conditions.Offline = offline;
        Mapping_.SetSettings(settings);
    }
};

TEST(LiveLineUpdateTest, AnUpdateKeepsTheOtherFieldsRingsOnceAndAThrowChangesNothing)
{
    TLiveLine line;
    TLineFigures figures;
    figures.BytesPerSecond = 64 * 1024;
    figures.Conditions.LatencyMs = 100;
    line.Set(figures);
    const TLineLook before = line.Look();

    const TLineFigures after = line.Update([](TLineFigures& f) { f.Conditions.Offline = true; });
    EXPECT_TRUE(after.Conditions.Offline);
    EXPECT_EQ(after.BytesPerSecond, 64 * 1024);
    EXPECT_EQ(after.Conditions.LatencyMs, 100);
    EXPECT_EQ(line.Figures(), after);
    EXPECT_EQ(line.Version(), before.Version + 1);
    pollfd rung{before.Bell->Fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&rung, 1, 0), 1);

    line.Update([](TLineFigures& f) { f.Conditions.Offline = true; }); // as it is: no change
    EXPECT_EQ(line.Version(), before.Version + 1);
    EXPECT_THROW(line.Update([](TLineFigures& f) {
        f.BytesPerSecond = 1;
        throw std::invalid_argument("refused");
    }),
                 std::invalid_argument);
    EXPECT_EQ(line.Figures(), after);
    EXPECT_EQ(line.Version(), before.Version + 1);
}

// The window's Offline and a script's change of another field, at the same
// moment: neither may undo the other.
TEST(LiveLineUpdateTest, TwoWritersOfDifferentFieldsLoseNoChange)
{
    TLiveLine line;
    constexpr int Changes = 2000;
    std::thread toggler([&] {
        for (int i = 0; i < Changes; ++i)
            line.Update([i](TLineFigures& f) { f.Conditions.Offline = i % 2 == 0; });
    });
    for (int i = 0; i < Changes; ++i)
        line.Update([](TLineFigures& f) { ++f.Conditions.LatencyMs; });
    toggler.join();
    EXPECT_EQ(line.Figures().Conditions.LatencyMs, Changes);
    EXPECT_FALSE(line.Figures().Conditions.Offline);
}

// Offline and back on a clock of the test's own: nothing crosses while the
// line is dead, however long, and from the moment it is back everything does
// at the line's own times.
using TLiveLineTiming = TOnTestClock<TLiveLineTest>;

TEST_F(TLiveLineTiming, OfflineHoldsBothDirectionsAndTheBytesArriveWhenTheLineIsBack)
{
    TTestServer echo(Echo);
    for (const TLineCase& line : LineCases()) {
        SCOPED_TRACE(line.Name);
        TSocket client = ConnectTo(Start(echo.Port(), line.Settings));
        SendAll(client, "ping");
        Arrives(client, 4);
        ASSERT_EQ(ReceiveExactly(client, 4), "ping");
        SetOffline(true);
        const std::int64_t dead = Clock_.NowMicroseconds();
        SendAll(client, "held");
        // Nothing is due while offline: an hour later nothing has crossed.
        EXPECT_EQ(Clock_.WaitIdle(), TFakeRelayClock::Never);
        Clock_.AdvanceTo(dead + 3'600'000 * Ms);
        EXPECT_EQ(Clock_.WaitIdle(), TFakeRelayClock::Never);
        EXPECT_FALSE(Readable(client.Fd(), 1));
        // The waiting connection hears of the change at once: nothing else
        // would wake it. Then the bytes take the line's round trip.
        SetOffline(false);
        EXPECT_EQ(Arrives(client, 4), dead + 3'600'000 * Ms + line.RoundTripUs);
        EXPECT_EQ(ReceiveExactly(client, 4), "held");
        Stop();
    }
}

TEST_F(TLiveLineTiming, ADownloadThatGoesOfflineLosesNothingAndTakesTheTimeOfflineLonger)
{
    constexpr std::size_t Size = 64 * 1024; // one second of the line
    const std::string data = RandomBytes(Size, 7);
    TAcceptedTarget target(data);
    std::size_t clients = 0;
    for (const TLineCase& line : LineCases()) {
        SCOPED_TRACE(line.Name);
        TSocket client = ConnectTo(Start(target.Port(), line.Settings));
        target.WaitWritten(++clients); // all of it before the relay's time runs
        Arrives(client, 16 * 1024);
        SetOffline(true);
        const std::int64_t back = Clock_.NowMicroseconds() + 700 * Ms;
        Clock_.AdvanceTo(back);
        SetOffline(false);
        // What was on the line when it went dead comes at once; the rest
        // takes its line time from then.
        Clock_.WaitIdle();
        int onTheLine = 0;
        ASSERT_EQ(::ioctl(client.Fd(), FIONREAD, &onTheLine), 0);
        const std::int64_t end = Arrives(client, Size);
        EXPECT_EQ(ReceiveExactly(client, Size), data);
        EXPECT_EQ(end, back + line.RestUs(Size, static_cast<std::size_t>(onTheLine)));
        Stop();
    }
}

TEST_F(TLiveLineTest, AByteLimitClosesEachConnectionAfterExactlyThatManyBytes)
{
    const std::string data = RandomBytes(100000, 3);
    TTestServer target([&data](TSocket& socket) {
        SendAll(socket, data);
        ReceiveUntilClose(socket);
    });
    for (const TLineCase& line : LineCases()) {
        for (const std::int64_t limit : {1000, 40000}) {
            SCOPED_TRACE(std::string(line.Name) + ", limit " + std::to_string(limit));
            TEngineSettings settings = line.Settings;
            settings.BytesPerSecond = 1024 * 1024;
            settings.Conditions.LimitBytes = limit;
            TSocket client = ConnectTo(Start(target.Port(), settings));
            EXPECT_EQ(ReceiveUntilClose(client), data.substr(0, static_cast<std::size_t>(limit)));
            Stop();
        }
    }
}

TEST_F(TLiveLineTest, ALimitBelowWhatAConnectionAlreadyGotClosesItAtOnce)
{
    TTestServer echo(Echo);
    TSocket client = ConnectTo(Start(echo.Port()));
    RoundTrip(client);
    TEngineSettings settings = Mapping_.Settings();
    settings.Conditions.LimitBytes = 2;
    Mapping_.SetSettings(settings);
    EXPECT_EQ(ReceiveUntilClose(client), "");
    Stop();
}

TEST_F(TLiveLineTest, OneConnectionIsClosedAndTheOthersAreReset)
{
    TTestServer echo(Echo);
    const int port = Start(echo.Port());
    TSocket first = ConnectTo(port);
    RoundTrip(first);
    TSocket second = ConnectTo(port);
    RoundTrip(second);
    const std::vector<TConnectionFigures> open = ConnectionFigures(Mapping_);
    ASSERT_EQ(open.size(), 2u);
    const std::uint64_t firstId =
        open[0].Client == "127.0.0.1:" + std::to_string(first.LocalPort()) ? open[0].Id : open[1].Id;

    EXPECT_FALSE(Mapping_.CloseConnection(firstId + 1000));
    EXPECT_TRUE(Mapping_.CloseConnection(firstId));
    char byte = 0;
    EXPECT_EQ(first.Receive(&byte, 1), 0); // an orderly close
    ASSERT_TRUE(WaitUntil([&] { return ConnectionFigures(Mapping_).size() == 1; }));

    EXPECT_EQ(Mapping_.ResetConnections(), 1);
    errno = 0;
    EXPECT_EQ(second.Receive(&byte, 1), -1);
    EXPECT_EQ(errno, ECONNRESET);
    Stop();
}

TEST_F(TLiveLineTest, TheFiguresNameEachConnectionAndTheTotalsOutliveIt)
{
    TTestServer echo(Echo);
    TSocket client = ConnectTo(Start(echo.Port()));
    RoundTrip(client);
    const std::vector<TConnectionFigures> open = ConnectionFigures(Mapping_);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_GT(open[0].Id, 0u);
    EXPECT_EQ(open[0].Client, "127.0.0.1:" + std::to_string(client.LocalPort()));
    EXPECT_EQ(open[0].Target, "127.0.0.1:" + std::to_string(echo.Port()));
    EXPECT_EQ(open[0].Received, 4);
    EXPECT_EQ(open[0].Sent, 4);
    EXPECT_GE(open[0].AgeMs, 0);

    client.Close();
    ASSERT_TRUE(WaitUntil([&] { return Handlers() == 0; }));
    TRelayFigures figures = RelayFigures(Mapping_);
    EXPECT_EQ(figures.Open, 0);
    EXPECT_EQ(figures.Totals.Received, 4);
    EXPECT_EQ(figures.Totals.Sent, 4);
    EXPECT_EQ(figures.Totals.Opened, 1);

    // A new activation starts counting again.
    Stop();
    Start(echo.Port());
    figures = RelayFigures(Mapping_);
    EXPECT_EQ(figures.Totals.Opened, 0);
    EXPECT_EQ(figures.Totals.Received, 0);
    Stop();
}

} // namespace
