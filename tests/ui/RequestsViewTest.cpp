// The Requests view over the window's own proxy: off by default with the
// record off, its item and own settings group, rows that arrive live with
// their bars in phase order on one time axis, the filter, Clear, a record
// saved as HAR and opened again, the newest row followed unless the user
// scrolled away, and the line's changes marked.
#include "engine/record/RequestRecord.h"
#include "support/Loopback.h"
#include "support/MainWindowFixture.h"
#include "support/QtWait.h"
#include "ui/main/Main.h"
#include "ui/main/RequestsModel.h"
#include "ui/main/RequestsView.h"
#include "ui/main/RequestsWaterfall.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QTableView>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Drives the Requests view of a real main window, with a small local server answering behind the
// window's relay. Requests go through the relay into the window's record, the view's model takes
// its rows from there, and the table, the filter and the waterfall read the model. The first test
// covers the switch and its stored setting, the second follows three real requests from arrival to
// a HAR file and back. The last one puts entries straight into the record and polls by hand, so
// that scrolling and marks depend on no traffic.
class TRequestsViewTest : public TMainWindowFixture {
protected:
    TRequestsViewTest()
        : Target_([](engine::TSocket& socket) {
              // Answers one request after another on a connection until no further head arrives,
              // which reads as an empty string. The length sent must match the 2000 bytes of the
              // body.
              while (!ReceiveHead(socket).empty())
                  SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n" + std::string(2000, 'x'));
          })
    {}

    // Switches the window's relay on as a proxy on a slow line, and asks for each path through it.
    void LoadThroughProxy(ui::TformMain& window, const std::vector<std::string>& urls)
    {
        Find<QAction>(window, "mnuProxyMode")->trigger();
        // Port 0 lets the system pick a free one, so the real number has to be read from BoundPort
        // once the relay is active.
        Find<QSpinBox>(window, "edtListenPort")->setValue(0);
        Find<QPushButton>(window, "btnActive")->click();
        // A fatal assertion leaves this helper only, not the calling test, which then goes on and
        // fails at its own wait for rows.
        ASSERT_TRUE(window.Mapping().Relay().Active()) << ErrorTexts();
        // After the activation, which sets the window's own figures.
        window.Mapping().LiveLine().Update([](engine::TLineFigures& f) {
            // At 50000 bytes a second the 2000-byte body takes about 40 ms, and the latency is 40
            // ms too, so both phases last long enough to show in a bar.
            f.BytesPerSecond = 50000;
            f.Conditions.LatencyMs = 40;
        });
        for (const std::string& url : urls) {
            // Each address gets a connection of its own, read to its end before the next one
            // opens. That keeps the starts in the order of the list, which the checks on row order
            // and on rising bar positions need.
            const engine::TSocket client = ConnectTo(window.Mapping().Relay().BoundPort());
            GuardTransfers(client);
            // A proxy takes the full address in the request line. Without "Connection: close" the
            // connection could stay open and the read to its end would not return.
            SendAll(client, "GET " + url + " HTTP/1.1\r\nConnection: close\r\n\r\n");
            ReceiveUntilClose(client);
        }
    }

    // The host is free to choose while the port stays the test server's, so rows can differ in
    // their host, as the filter check needs, with one server answering them.
    std::string Url(const std::string& host, const std::string& path) const
    {
        return "http://" + host + ":" + std::to_string(Target_.Port()) + path;
    }

    TTestServer Target_;
};

TEST_F(TRequestsViewTest, OffByDefaultWithTheRecordOffAndRememberedInItsOwnGroup)
{
    {
        // The block ends the first window's life before the settings file is read and a second
        // window is built from it.
        auto window = NewWindow();
        window->show();
        ui::TRequestsView& view = window->RequestsView();
        auto* item = Find<QAction>(*window, "mnuRequests");
        EXPECT_FALSE(item->isChecked());
        EXPECT_FALSE(view.Window().isVisible());
        EXPECT_FALSE(view.SaveAction().isVisible());
        EXPECT_FALSE(view.SaveAction().isEnabled());
        EXPECT_FALSE(window->Mapping().Record().On());

        item->trigger();
        EXPECT_TRUE(view.Window().isVisible());
        EXPECT_TRUE(view.SaveAction().isVisible());
        EXPECT_EQ(view.SaveAction().shortcut(), QKeySequence(QKeySequence::Save));
        EXPECT_EQ(window->Mapping().Record().Capacity(), engine::TRequestRecord::DefaultCapacity);
        // Closing its window turns the view off, as its item does.
        view.Window().close();
        EXPECT_FALSE(item->isChecked());
        EXPECT_FALSE(window->Mapping().Record().On());
        // On again before the window closes, since the state at closing is the one the second
        // window has to bring back.
        item->trigger();
        window->close();
    }
    QSettings stored(SettingsFile(), QSettings::IniFormat);
    EXPECT_TRUE(stored.value(QStringLiteral("RequestsView/Visible")).toBool());
    auto window = NewWindow();
    window->show();
    // Nothing triggers the item in this window: the stored value alone shows the view and switches
    // the record on.
    EXPECT_TRUE(window->RequestsView().Window().isVisible());
    EXPECT_TRUE(window->Mapping().Record().On());
}

TEST_F(TRequestsViewTest, RowsArriveLiveWithTheirBarsFilterAndSurviveASaveAndAnOpen)
{
    auto window = NewWindow();
    window->show();
    ui::TRequestsView& view = window->RequestsView();
    Find<QAction>(*window, "mnuRequests")->trigger();
    LoadThroughProxy(*window, {Url("127.0.0.2", "/a?x=1"), Url("127.0.0.3", "/b"), Url("127.0.0.2", "/c")});

    ui::TRequestsModel& model = view.Model();
    // A row can be there while its request is still running, so the count alone is not enough.
    // Times and sizes are compared only once no entry is open.
    ASSERT_TRUE(WaitServingEvents([&] {
        return model.rowCount() == 3 && std::none_of(model.Entries().begin(), model.Entries().end(),
                                                     [](const engine::TRequestEntry& e) { return e.Open; });
    })) << model.rowCount();
    const auto cell = [&](int row, int column) { return model.index(row, column).data().toString(); };
    EXPECT_EQ(cell(0, ui::TRequestsModel::Method), QStringLiteral("GET"));
    EXPECT_EQ(cell(0, ui::TRequestsModel::Path), QStringLiteral("/a?x=1"));
    EXPECT_EQ(cell(1, ui::TRequestsModel::Host), QStringLiteral("127.0.0.3:") + QString::number(Target_.Port()));
    EXPECT_EQ(cell(2, ui::TRequestsModel::Status), QStringLiteral("200"));
    EXPECT_EQ(cell(2, ui::TRequestsModel::Size), QStringLiteral("2.0 KB"));
    const QString tip = model.index(0, ui::TRequestsModel::Path).data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.startsWith(QStringLiteral("GET ") + QString::fromStdString(Url("127.0.0.2", "/a?x=1"))))
        << tip.toStdString();
    EXPECT_TRUE(tip.contains(QStringLiteral("Connect: "))) << tip.toStdString();

    // Each bar's phases left to right in their order, and the rows one after another on the shared axis.
    ui::TRequestsWaterfall waterfall(model);
    const QRectF cellRect(0, 0, 600, 20);
    // Below any position in the cell, so the first bar passes even when it starts at 0. From then
    // on each row has to start further right than the one before.
    double previousStart = -1;
    for (int row = 0; row < 3; ++row) {
        const QList<ui::TRequestsWaterfall::TSegment> bar = waterfall.Bar(model.Entry(row), cellRect);
        // Fatal, because front and back below need at least one segment.
        ASSERT_FALSE(bar.isEmpty());
        EXPECT_GT(bar.front().Rect.left(), previousStart);
        previousStart = bar.front().Rect.left();
        for (qsizetype i = 1; i < bar.size(); ++i)
            EXPECT_GE(bar[i].Rect.left() + 1.0, bar[i - 1].Rect.right()) << row; // a short phase is a pixel wide
        EXPECT_LE(bar.back().Rect.right(), cellRect.right() + 1);
        // The connect's round trip, and the answer's receiving last.
        EXPECT_TRUE(std::any_of(bar.begin(), bar.end(),
                                [](const auto& s) { return s.Color == ui::TRequestsWaterfall::PhaseColor(2); }));
        EXPECT_EQ(bar.back().Color, ui::TRequestsWaterfall::PhaseColor(5));
    }

    view.Filter().setText(QStringLiteral("127.0.0.3"));
    EXPECT_EQ(view.VisibleRows().rowCount(), 1);
    // Upper case on purpose: only the path "/c" matches, and only if the filter ignores case.
    view.Filter().setText(QStringLiteral("/C"));
    EXPECT_EQ(view.VisibleRows().rowCount(), 1);
    view.Filter().clear();
    EXPECT_EQ(view.VisibleRows().rowCount(), 3);

    // A copy, not a reference, as Clear empties the model before the entries read from the file
    // are compared with these.
    const std::vector<engine::TRequestEntry> live = model.Entries();
    QString file = Dir_.filePath(QStringLiteral("page.har"));
    // The result is the error's text, so an empty string means the file was written.
    EXPECT_EQ(view.SaveTo(file), QString());
    Find<QPushButton>(view.Window(), "btnRequestsClear")->click();
    EXPECT_EQ(model.rowCount(), 0);
    // Clear has to empty the record as well as the model; with entries left in the record, the
    // rows could come back.
    EXPECT_TRUE(window->Mapping().Record().Since(0).Entries.empty());

    // File / Open HAR... through its own dialog's choice.
    view.AskOpenPath = [&file] { return file; };
    view.OpenAction().trigger();
    EXPECT_FALSE(view.Live());
    ASSERT_EQ(model.rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        const engine::TRequestEntry& read = model.Entry(row);
        EXPECT_EQ(read.Url, live[static_cast<std::size_t>(row)].Url);
        EXPECT_EQ(read.Status, 200);
        // Compared in whole milliseconds, so a start at 1234567 us and one read back as 1234000 us
        // both count as 1234. The durations below have to match to the microsecond.
        EXPECT_EQ(read.StartedUs / 1000, live[static_cast<std::size_t>(row)].StartedUs / 1000);
        EXPECT_EQ(read.TimeUs(), live[static_cast<std::size_t>(row)].TimeUs());
        EXPECT_EQ(read.Timings.Connect, live[static_cast<std::size_t>(row)].Timings.Connect);
        EXPECT_EQ(read.Rule, live[static_cast<std::size_t>(row)].Rule);
    }
    EXPECT_NE(view.OpenFrom(Dir_.filePath(QStringLiteral("missing.har"))), QString());
    window->close();
}

TEST_F(TRequestsViewTest, FollowsTheNewestRowUnlessScrolledAwayAndMarksTheLinesChanges)
{
    auto window = NewWindow();
    window->show();
    ui::TRequestsView& view = window->RequestsView();
    Find<QAction>(*window, "mnuRequests")->trigger();
    engine::TRequestRecord& record = window->Mapping().Record();
    // Puts finished entries straight into the record, with starts a millisecond apart. Numbering
    // begins at 0 in every call, so later batches repeat earlier addresses and times, and each
    // entry must still get a row of its own.
    const auto add = [&](int count) {
        for (int i = 0; i < count; ++i) {
            engine::TRequestEntry entry;
            entry.Method = "GET";
            entry.Url = "http://127.0.0.2/" + std::to_string(i);
            entry.StartedUs = 1'800'000'000'000'000 + i * 1000;
            entry.Open = false;
            record.Open(entry);
        }
        // Polling by hand brings the new entries in at once. The events served afterwards let the
        // table lay out its rows and move its scroll bar before it is checked.
        view.Poll();
        ServeEventsBriefly();
    };
    QScrollBar* scroll = view.Table().verticalScrollBar();
    add(200);
    ASSERT_EQ(view.Model().rowCount(), 200);
    // With no range to scroll, value and maximum would both be 0 and the checks below would hold
    // without any following.
    ASSERT_GT(scroll->maximum(), 0);
    EXPECT_EQ(scroll->value(), scroll->maximum());
    scroll->setValue(0); // the user looks at the first rows
    add(20);
    EXPECT_EQ(scroll->value(), 0);
    // Back at the end, the view has to follow again, so the next batch must move the scroll bar to
    // its new maximum.
    scroll->setValue(scroll->maximum());
    add(20);
    EXPECT_EQ(view.Model().rowCount(), 240);
    EXPECT_EQ(scroll->value(), scroll->maximum());

    window->Mapping().LiveLine().Update([](engine::TLineFigures& f) { f.Conditions.Offline = true; });
    // Polled after each change, so the view meets the line while it is offline and not only after
    // it is back.
    view.Poll();
    window->Mapping().LiveLine().Update([](engine::TLineFigures& f) { f.Conditions.Offline = false; });
    view.Poll();
    // Exactly two: the 240 entries added before leave no mark. Fatal, as both marks are indexed
    // next.
    ASSERT_EQ(view.Model().Marks().size(), 2U);
    EXPECT_TRUE(view.Model().Marks()[0].Offline);
    EXPECT_FALSE(view.Model().Marks()[1].Offline);
    window->close();
}

} // namespace
