// The main window's throughput graph: its menu item and own settings group,
// the window that grows and shrinks with it, what it draws from a feed, and
// the session's totals of a real download through the window's relay.
#include "controls/TranslationTable.h"
#include "engine/report/StatisticsPass.h"
#include "support/FakeClock.h"
#include "support/Loopback.h"
#include "support/MainWindowFixture.h"
#include "support/QtWait.h"
#include "ui/main/ClientStatistics.h"
#include "ui/main/Main.h"
#include "ui/main/ThroughputGraph.h"
#include "ui/main/ThroughputPlot.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QSpinBox>
#include <gtest/gtest.h>

#include <string>

using testsupport::Find;
using THistory = engine::TThroughputHistory;

namespace {

class TThroughputGraphTest : public testsupport::TMainWindowFixture {
protected:
    // This has to run before NewWindow(), since a window takes the graph's visibility from the
    // stored settings.
    void StoreShown(bool shown) const
    {
        QSettings(SettingsFile(), QSettings::IniFormat).setValue(QStringLiteral("ThroughputGraph/Visible"), shown);
    }
};

// The rate a point of the plot stands for.
double RateAt(const ui::TThroughputPlot::TShape& shape, double y)
{
    // Screen y grows downwards, so the bottom edge is rate 0 and the top edge is shape.Top. With
    // Top at 40000, a point halfway up the area stands for 20000 bytes per second.
    return shape.Top * (shape.Area.bottom() - y) / shape.Area.height();
}

// The reference's rate at x: its last point at or left of x.
double ReferenceAt(const ui::TThroughputPlot::TShape& shape, const QPainterPath& reference, double x)
{
    // Starting at the bottom edge makes the result 0 when no point lies at or left of x.
    double y = shape.Area.bottom();
    for (const QPolygonF& part : reference.toSubpathPolygons()) {
        for (const QPointF& point : part) {
            // Later points overwrite earlier ones, which relies on the path running from left to
            // right. Where the line steps, two points share one x and the second, the rate after
            // the step, wins.
            if (point.x() <= x)
                y = point.y();
        }
    }
    return RateAt(shape, y);
}

} // namespace

TEST_F(TThroughputGraphTest, OffByDefaultTheItemShowsItBeneathTheListAndTheWindowGrowsByItsHeightOnly)
{
    // Kept outside the first window's scope, because the stored height and the second window are
    // both measured against it.
    int designedHeight = 0;
    {
        auto window = NewWindow();
        window->show();
        auto* item = Find<QAction>(*window, "mnuThroughputGraph");
        auto* plot = Find<ui::TThroughputPlot>(*window, "ThroughputGraph");
        EXPECT_FALSE(item->isChecked());
        EXPECT_FALSE(plot->isVisible());
        designedHeight = window->height();

        item->trigger();
        EXPECT_TRUE(plot->isVisible());
        EXPECT_EQ(window->height(), designedHeight + plot->height());
        // The layout places its widgets through queued events, so positions are compared only
        // after those have been served.
        testsupport::ServeEventsBriefly();
        auto* list = Find<QWidget>(*window, "tvClients");
        // The point one list height down is the first row below the list, in window coordinates.
        // It has to be the plot's top row, with neither a gap nor an overlap.
        const QPoint listBottom = list->mapTo(window.get(), QPoint(0, list->height()));
        EXPECT_EQ(plot->mapTo(window.get(), QPoint(0, 0)).y(), listBottom.y());
        EXPECT_GT(list->height(), 100);
        window->close();
    }
    QSettings stored(SettingsFile(), QSettings::IniFormat);
    EXPECT_TRUE(stored.value(QStringLiteral("ThroughputGraph/Visible")).toBool());
    // The window's own settings keep the designed height.
    EXPECT_EQ(stored.value(QStringLiteral("Settings/formMain/Height")).toInt(), designedHeight);

    auto window = NewWindow();
    window->show();
    auto* item = Find<QAction>(*window, "mnuThroughputGraph");
    EXPECT_TRUE(item->isChecked());
    // The graph's height is added to the stored one at start-up. Had the grown height been stored,
    // the window would gain another DesignHeight with every start.
    EXPECT_EQ(window->height(), designedHeight + ui::TThroughputPlot::DesignHeight);
    item->trigger();
    EXPECT_FALSE(Find<ui::TThroughputPlot>(*window, "ThroughputGraph")->isVisible());
    EXPECT_EQ(window->height(), designedHeight);
}

TEST_F(TThroughputGraphTest, ItsItemHasAMnemonicOfItsOwnInTheSettingsMenuInEitherLanguage)
{
    auto window = NewWindow();
    window->show();
    auto* settingsMenu = Find<QMenu>(*window, "dxBarSubItem3");
    for (const char* language : {"english", "german"}) {
        window->Texts().SetLanguage(QString::fromLatin1(language));
        QSet<QChar> keys;
        for (QAction* action : settingsMenu->actions()) {
            const QString text = action->text();
            // The letter after the ampersand is the mnemonic, so "&Durchsatzgrafik" takes "d".
            // Entries without one, such as separators, are skipped, and letters are compared in
            // lower case because the keyboard does not tell them apart.
            const qsizetype at = text.indexOf(u'&');
            if (at < 0 || at + 1 >= text.size())
                continue;
            EXPECT_FALSE(keys.contains(text[at + 1].toLower())) << language << ": " << text.toStdString();
            keys.insert(text[at + 1].toLower());
        }
        // Without this, a menu in which no item had a mnemonic would pass the loop unnoticed.
        EXPECT_FALSE(keys.isEmpty());
    }
    // The loop ends with German, so the last two checks read German texts.
    EXPECT_EQ(Find<QAction>(*window, "mnuThroughputGraph")->text(), QStringLiteral("&Durchsatzgrafik"));
    EXPECT_EQ(window->Texts().LookupText(QStringLiteral("IDS_GraphNow")), QStringLiteral("jetzt"));
}

// A plot of its own, fed by the test alone (the window's feeds its plot from its relay).
TEST_F(TThroughputGraphTest, FromAFeedItDrawsBothRatesTheLinesRateDashedAndEachChangeOnTheTimeAxis)
{
    // The owner is declared first and therefore destroyed last. The plot, its child on the stack,
    // removes itself from the owner before the owner would delete its children.
    QWidget owner;
    controls::TTranslationTable texts(&owner, {QStringLiteral("english"), QStringLiteral("german")});
    ui::AddThroughputGraphTexts(texts);
    ui::TThroughputPlot plot(texts, &owner);
    plot.resize(519, ui::TThroughputPlot::DesignHeight);

    TFakeClock clock;
    engine::TThroughputSample sample;
    sample.Active = true;
    sample.Line.BytesPerSecond = 20000;
    sample.Totals.Opened = 1;
    sample.Open = 1;
    // Feeds ten samples a second on the fake clock. The totals are running sums, as the relay
    // would count them: at 18000 bytes per second each sample adds 1800. The rates must be
    // multiples of 10, or the integer division would lose bytes.
    const auto run = [&](int seconds, std::int64_t received, std::int64_t sent) {
        for (int i = 0; i < seconds * 10; ++i) {
            clock.Now += 100 * Ms;
            sample.NowMs = clock.NowMilliseconds();
            sample.Totals.Received += received / 10;
            sample.Totals.Sent += sent / 10;
            plot.Add(sample);
        }
    };
    run(20, 18000, 2000);
    // Mid-way another profile: a lower rate and a round trip.
    sample.Line.BytesPerSecond = 8000;
    sample.Line.Conditions.LatencyMs = 100;
    ++sample.LineVersion;
    run(20, 7000, 1000);

    const ui::TThroughputPlot::TShape shape = plot.Shape();
    ASSERT_FALSE(shape.Received.isEmpty());
    // The top of the scale has to take in the line's 20000 bytes per second without leaving more
    // than half of the plot empty above it.
    EXPECT_GE(shape.Top, 20000);
    EXPECT_LE(shape.Top, 40000);
    EXPECT_NEAR(RateAt(shape, shape.Received.last().y()), 7000, 1);
    EXPECT_NEAR(RateAt(shape, shape.Sent.last().y()), 1000, 1);
    // The time axis spans 60 s and ends now at the right edge, so the middle is 30 s ago, one
    // third is 40 s ago and two thirds are 20 s ago.
    const double x30sAgo = shape.Area.left() + shape.Area.width() / 2;
    // Point 100 falls within the first run, which received 18000 bytes per second.
    EXPECT_NEAR(RateAt(shape, shape.Received[100].y()), 18000, 1);
    // The reference steps where the line changed, 20 s ago.
    EXPECT_NEAR(ReferenceAt(shape, shape.DownReference, x30sAgo), 20000, 1);
    EXPECT_NEAR(ReferenceAt(shape, shape.DownReference, shape.Area.right()), 8000, 1);
    EXPECT_TRUE(shape.UpReference.isEmpty());
    // Nothing before the activation, 40 s ago.
    EXPECT_NEAR(shape.Received.first().x(), shape.Area.left() + shape.Area.width() / 3, 2);

    ASSERT_EQ(shape.Marks.size(), 2);
    EXPECT_NEAR(shape.Marks[0].X, shape.Area.left() + shape.Area.width() / 3, 2);
    EXPECT_NEAR(shape.Marks[1].X, shape.Area.left() + shape.Area.width() * 2 / 3, 2);
    // Rates are shown in units of 1024 bits: 20000 * 8 / 1024 is 156.25, and 8000 * 8 / 1024 is
    // 62.5. The round trip appears only from the second mark on, as the first line had no latency.
    EXPECT_EQ(shape.Marks[0].Label, QStringLiteral("\u2193156.25 kbit/s"));
    EXPECT_EQ(shape.Marks[1].Label, QStringLiteral("\u219362.5 kbit/s RTT 100 ms"));
    // Received is 20 * 18000 + 20 * 7000 = 500000 bytes, or 488.28 KB; sent is 20 * 2000 + 20 *
    // 1000 = 60000 bytes, or 58.59 KB.
    EXPECT_EQ(plot.TotalsTexts(), (QStringList{QStringLiteral("Received: 488.28 KB"), QStringLiteral("Sent: 58.59 KB"),
                                               QStringLiteral("Connections: 1 (1 open)")}));

    // An upload with a rate of its own gets its own reference; an unlimited line none.
    sample.Line.Conditions.UpBytesPerSecond = 4000;
    sample.Line.BytesPerSecond = 0;
    ++sample.LineVersion;
    // One second more than the axis shows pushes every change off its left edge. The latest one
    // stays as a pinned mark, so the plot still tells which line is in force: unlimited down, and
    // 4000 * 8 / 1024 = 31.25 kbit/s up.
    run(61, 0, 0);
    const ui::TThroughputPlot::TShape later = plot.Shape();
    EXPECT_TRUE(later.DownReference.isEmpty());
    EXPECT_NEAR(ReferenceAt(later, later.UpReference, later.Area.right()), 4000, 1);
    ASSERT_EQ(later.Marks.size(), 1);
    EXPECT_TRUE(later.Marks[0].Pinned);
    EXPECT_EQ(later.Marks[0].Label, QStringLiteral("\u2193\u221E \u219131.25 kbit/s RTT 100 ms"));
}

TEST_F(TThroughputGraphTest, ADownloadThroughTheWindowsRelayStaysInTheSessionsTotalsAfterItsConnectionClosed)
{
    const std::string payload(300 * 1024, 'x');
    testsupport::TTestServer target([&](engine::TSocket& socket) { testsupport::SendAll(socket, payload); });
    StoreShown(true);
    // Port 0 lets the relay take any free port, which is why the client below asks for
    // BoundPort().
    Store(QStringLiteral("edtListenPort/Value"), 0);
    Store(QStringLiteral("edtMappedPort/Value"), target.Port());
    auto window = NewWindow();
    window->show();
    Find<QPushButton>(*window, "btnActive")->click();
    ASSERT_TRUE(window->Mapping().Relay().Active()) << ErrorTexts();
    const ui::TThroughputPlot& plot = window->ThroughputGraph().Plot();
    // The history has to be running before the line changes, so that the activation and the change
    // are recorded as two separate marks.
    EXPECT_TRUE(testsupport::WaitServingEvents([&] { return plot.History().Started(); }));

    {
        // The block closes the client at its end; without that the connection would stay open and
        // the wait for Open() == 0 would fail.
        engine::TSocket client = testsupport::ConnectTo(window->Mapping().Relay().BoundPort());
        EXPECT_EQ(testsupport::ReceiveUntilClose(client).size(), payload.size());
    }
    // A change of the line from outside the window, as the control API makes it.
    engine::TLineFigures figures = window->Mapping().LiveLine().Figures();
    figures.Conditions.LatencyMs = 40;
    window->Mapping().LiveLine().Set(figures);

    const auto received = static_cast<std::int64_t>(payload.size());
    // The three conditions are awaited together, because the plot learns of the bytes, the closed
    // connection and the new mark through samples that arrive while events are served.
    EXPECT_TRUE(testsupport::WaitServingEvents([&] {
        return plot.History().Totals().Received == received && plot.History().Open() == 0 &&
               plot.History().MarkCount() == 2;
    }));
    EXPECT_EQ(plot.History().Totals().Opened, 1);
    EXPECT_TRUE(plot.TotalsTexts().first().contains(QString::fromStdString(engine::FormatBytes(received))));
    const ui::TThroughputPlot::TShape shape = plot.Shape();
    // The transfer may be over by the time the shape is taken and its rate back at 0, so the peak
    // is checked instead of the last point.
    double highest = 0;
    for (const QPointF& point : shape.Received)
        highest = std::max(highest, RateAt(shape, point.y()));
    EXPECT_GT(highest, 0);
    EXPECT_EQ(shape.Marks.last().Label, QStringLiteral("\u2193\u221E RTT 40 ms"));
    // The status bar counts the open connections only, as it always did.
    EXPECT_TRUE(testsupport::WaitServingEvents(
        [&] { return window->Statistics().StatusText(0) == QStringLiteral("R: 0 Bytes"); }));
}

TEST_F(TThroughputGraphTest, TheScaleFollowsTheDataWhereTheLineIsFarAboveItAndTheDashedLineSaysWhatItIs)
{
    QWidget owner;
    controls::TTranslationTable texts(&owner, {QStringLiteral("english"), QStringLiteral("german")});
    ui::AddThroughputGraphTexts(texts);
    ui::TThroughputPlot plot(texts, &owner);
    plot.resize(519, ui::TThroughputPlot::DesignHeight);
    TFakeClock clock;
    engine::TThroughputSample sample;
    sample.Active = true;
    sample.Line.BytesPerSecond = 131072; // 1 Mbit/s
    sample.Line.SingleLine = true;
    sample.Open = 1;
    const auto run = [&](int seconds, std::int64_t received, std::int64_t sent) {
        for (int i = 0; i < seconds * 10; ++i) {
            clock.Now += 100 * Ms;
            sample.NowMs = clock.NowMilliseconds();
            sample.Totals.Received += received / 10;
            sample.Totals.Sent += sent / 10;
            plot.Add(sample);
        }
    };
    // A host under a GPRS rule: 50 kbit/s through a line of 1 Mbit/s.
    run(10, 6250, 0);
    ui::TThroughputPlot::TShape shape = plot.Shape();
    EXPECT_LE(shape.Top, 4 * 6250.0);
    EXPECT_GE(shape.Area.bottom() - shape.Received.last().y(), shape.Area.height() / 4); // no flat line
    // The line's rate, off the scale, at its top and named.
    EXPECT_NEAR(shape.DownLabel.At.y(), shape.Area.top(), 1);
    EXPECT_EQ(shape.DownLabel.Text, QStringLiteral("line \u21931 Mbit/s"));
    EXPECT_EQ(plot.ValuesAt(shape.Area.right()), QStringLiteral("0.0 s ago: received 6.10 KB/s, sent 0 Bytes/s"));

    // Near the line, the line sets the scale; an upload rate far above what is sent does not.
    sample.Line.BytesPerSecond = 32768;               // 256 kbit/s
    sample.Line.Conditions.UpBytesPerSecond = 196608; // 1.5 Mbit/s
    ++sample.LineVersion;
    run(61, 30000, 0);
    shape = plot.Shape();
    EXPECT_GE(shape.Top, 32768);
    EXPECT_LT(shape.Top, 196608);

    // Without a single line each client has the line's rate: so says its label.
    sample.Line.SingleLine = false;
    sample.Open = 2;
    ++sample.LineVersion;
    run(1, 30000, 0);
    EXPECT_EQ(plot.Shape().DownLabel.Text, QStringLiteral("\u2193256 kbit/s per client"));
}
