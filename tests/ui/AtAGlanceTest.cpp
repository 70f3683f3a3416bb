// What the main window says at a glance: the line in force, at the window's
// smallest size, in both languages. The program runs at scale 1 and again at
// scale 2 (QT_SCALE_FACTOR), where every measure must hold the same.
#include "controls/TranslationTable.h"
#include "controls/treeview/VTNTreeNodes.h"
#include "controls/treeview/VTNodeTreeView.h"
#include "engine/line/LineProfiles.h"
#include "support/Loopback.h"
#include "support/MainWindowFixture.h"
#include "support/QtPrinters.h"
#include "support/QtWait.h"
#include "ui/main/Main.h"
#include "ui/main/ThroughputPlot.h"
#include "ui/main/frmLineConditions.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTimer>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

class TAtAGlanceTest : public TMainWindowFixture {
protected:
    void StoreLine(const QString& key, const QVariant& value) const
    {
        QSettings(SettingsFile(), QSettings::IniFormat).setValue(QStringLiteral("LineConditions/") + key, value);
    }
    // Opens the line conditions, lets fill choose, and takes it with OK.
    template <typename F>
    static void ChooseInDialog(ui::TformMain& window, F fill)
    {
        QTimer::singleShot(0, &window, [&window, fill] {
            ui::TfrmLineConditions& dialog = window.LineConditions();
            fill(dialog);
            Find<QPushButton>(dialog, "btnOK")->click();
        });
        Find<QAction>(window, "mnuLineConditions")->trigger();
    }
};

// Whether the label shows its whole text in its own width.
::testing::AssertionResult Unclipped(const QLabel& label)
{
    const int needed = label.fontMetrics().horizontalAdvance(label.text());
    if (needed <= label.contentsRect().width())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << '"' << label.text().toStdString() << "\" needs " << needed << " of "
                                         << label.contentsRect().width() << " px";
}

} // namespace

TEST_F(TAtAGlanceTest, TheStateOfTheLineIsNeverCutOffAtTheSmallestWidth)
{
    StoreLine(QStringLiteral("Profile"), QStringLiteral("Regular 3G"));
    StoreLine(QStringLiteral("LatencyMs"), 100);
    StoreLine(QStringLiteral("JitterMs"), 20);
    StoreLine(QStringLiteral("UpBytesPerSecond"), 32000);
    StoreLine(QStringLiteral("LimitBytes"), 8000000);
    auto window = NewWindow();
    window->show();
    Find<QAction>(*window, "mnuOffline")->trigger();
    auto* label = Find<QLabel>(*window, "lblLineConditions");
    for (const char* language : {"btnEnglish", "btnGerman"}) {
        Find<QAction>(*window, language)->trigger();
        const QString state =
            QStringLiteral("%1 Regular 3G:").arg(window->Texts().LookupText(QStringLiteral("IDS_GlanceOffline")));
        for (const int width : {window->width(), window->minimumWidth()}) {
            window->resize(width, window->height());
            ASSERT_TRUE(WaitServingEvents([&] { return window->width() == width; })) << width;
            EXPECT_TRUE(label->text().startsWith(state))
                << language << ' ' << width << ": " << label->text().toStdString();
            EXPECT_TRUE(Unclipped(*label)) << language << ' ' << width;
        }
    }
}

TEST_F(TAtAGlanceTest, APlaceStoredAtAnotherScaleKeepsTheWindowOnItsScreenAndNoLargerThanIt)
{
    // As a run at scale 1 stored it, in the screen's own pixels, wholly on the screen.
    const QRect stored(200, 200, 519, 396);
    Store(QStringLiteral("formMain/Left"), stored.x());
    Store(QStringLiteral("formMain/Top"), stored.y());
    Store(QStringLiteral("formMain/Width"), stored.width());
    Store(QStringLiteral("formMain/Height"), stored.height());
    QRect shown;
    {
        auto window = NewWindow();
        window->show();
        const qreal ratio = window->devicePixelRatioF();
        const QRect area = window->screen()->availableGeometry();
        shown = window->geometry();
        EXPECT_LE(shown.width(), area.width());
        EXPECT_LE(shown.height(), area.height());
        if (ratio == 1) {
            EXPECT_EQ(shown, stored);
        } else {
            // Wholly on the screen: the title bar is above the top.
            EXPECT_TRUE(area.contains(shown));
            EXPECT_GE(shown.width(), window->minimumWidth());
        }
        window->close();
    }
    // Stored again in the screen's pixels; read back at the same scale, the same place.
    QSettings settings(SettingsFile(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Settings/formMain"));
    auto window = NewWindow();
    const qreal ratio = window->devicePixelRatioF();
    EXPECT_EQ(settings.value(QStringLiteral("Width")).toInt(), qRound(shown.width() * ratio));
    EXPECT_EQ(settings.value(QStringLiteral("Left")).toInt(), qRound(shown.x() * ratio));
    window->show();
    EXPECT_EQ(window->geometry(), shown);
}

TEST_F(TAtAGlanceTest, TheLineInForceIsNamedInTheConditionsLineTheTitleTheTrayAndTheSpeedList)
{
    TTestServer target(Echo);
    Store(QStringLiteral("cmboSpeed/ItemIndex"), 21); // Broadband 256kb/s, under the profile
    auto window = NewWindow();
    window->show();
    auto* label = Find<QLabel>(*window, "lblLineConditions");
    auto* speeds = Find<QComboBox>(*window, "cmboSpeed");
    const auto trayTip = [&] { return window->findChild<QSystemTrayIcon*>(QStringLiteral("TrayIcon"))->toolTip(); };
    // A speed from the list is the line, named as the list names it; inactive, the title is the program's.
    EXPECT_EQ(label->text(), QStringLiteral("Broadband 256kb/s"));
    EXPECT_EQ(speeds->property("inForceText").toString(), QString());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tardigo"));
    speeds->setCurrentIndex(27); // <Fullspeed>
    EXPECT_EQ(label->text(), QStringLiteral("Full speed"));

    // A profile set in the dialog is the line: the list no longer claims its own preset.
    ChooseInDialog(*window, [](ui::TfrmLineConditions& dialog) {
        auto* profiles = Find<QComboBox>(dialog, "cmboProfile");
        profiles->setCurrentIndex(profiles->findData(QStringLiteral("Regular 3G")));
        dialog.cmboProfileChange();
    });
    EXPECT_EQ(speeds->currentIndex(), 27);
    EXPECT_EQ(speeds->property("inForceText").toString(), QStringLiteral("Regular 3G"));
    Find<QSpinBox>(*window, "edtListenPort")->setValue(0);
    Find<QSpinBox>(*window, "edtMappedPort")->setValue(target.Port());
    Find<QPushButton>(*window, "btnActive")->click();
    ASSERT_TRUE(window->Mapping().Relay().Active()) << ErrorTexts();
    const QString where =
        QStringLiteral(":%1 \u2192 127.0.0.1:%2").arg(window->Mapping().Relay().BoundPort()).arg(target.Port());
    EXPECT_TRUE(label->text().startsWith(QStringLiteral("Regular 3G: \u2193750 kbit/s")))
        << label->text().toStdString();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tardigo \u2013 %1, Regular 3G").arg(where));
    EXPECT_EQ(trayTip(), window->windowTitle());

    // Changed from outside, the line has the profile's name no more, as the control API says.
    engine::TLineFigures changed = window->Mapping().LiveLine().Figures();
    changed.Conditions.LatencyMs = 300;
    window->Mapping().LiveLine().Set(changed);
    ASSERT_TRUE(WaitServingEvents([&] { return !label->text().contains(QStringLiteral("Regular 3G")); }))
        << label->text().toStdString();
    EXPECT_FALSE(engine::ProfileOfLine(changed.BytesPerSecond, changed.Conditions.UpBytesPerSecond, 300));
    EXPECT_EQ(speeds->property("inForceText").toString(), QStringLiteral("750 kbit/s"));
    EXPECT_EQ(window->windowTitle(),
              QStringLiteral("Tardigo \u2013 %1, \u2193750 kbit/s \u2191250 kbit/s RTT 300 ms").arg(where));

    // Offline leads, in the title and the tray too, in the language shown.
    Find<QAction>(*window, "btnGerman")->trigger();
    Find<QAction>(*window, "mnuOffline")->trigger();
    EXPECT_TRUE(label->text().startsWith(QStringLiteral("GETRENNT \u2193750 kbit/s"))) << label->text().toStdString();
    EXPECT_TRUE(window->windowTitle().startsWith(QStringLiteral("Tardigo \u2013 %1, GETRENNT").arg(where)))
        << window->windowTitle().toStdString();
    EXPECT_TRUE(trayTip().startsWith(window->windowTitle() + u'\n')) << trayTip().toStdString();
    Find<QPushButton>(*window, "btnActive")->click();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tardigo \u2013 GETRENNT"));
}

TEST_F(TAtAGlanceTest, TheSmallestWindowKeepsEveryPartUsableAndModeChangesKeepItsSize)
{
    TTestServer target(Echo);
    auto window = NewWindow();
    window->show();
    auto* proxy = Find<QAction>(*window, "mnuProxyMode");
    auto* graph = Find<QAction>(*window, "mnuThroughputGraph");
    auto* list = Find<ui::TVTNodeTreeView>(*window, "tvClients");
    auto* link = Find<QWidget>(*window, "BorderPanel2");
    // A row to see.
    Find<QSpinBox>(*window, "edtListenPort")->setValue(0);
    Find<QSpinBox>(*window, "edtMappedPort")->setValue(target.Port());
    Find<QPushButton>(*window, "btnActive")->click();
    ASSERT_TRUE(window->Mapping().Relay().Active()) << ErrorTexts();
    engine::TSocket client = ConnectTo(window->Mapping().Relay().BoundPort());
    SendAll(client, "hi");
    EXPECT_EQ(ReceiveExactly(client, 2), "hi");
    ASSERT_TRUE(WaitServingEvents([&] { return list->Nodes()->RootCount() == 1; }));

    for (const char* language : {"btnEnglish", "btnGerman"}) {
        Find<QAction>(*window, language)->trigger();
        for (const bool withGraph : {false, true}) {
            if (graph->isChecked() != withGraph)
                graph->trigger();
            window->resize(window->minimumSize());
            ASSERT_TRUE(WaitServingEvents([&] { return window->size() == window->minimumSize(); }));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            const std::string at = std::string(language) + (withGraph ? " with the graph" : "");
            // The list shows its row whole, and nothing covers the link beneath it.
            EXPECT_GE(list->viewport()->height(), list->visualRect(list->model()->index(0, 0)).bottom()) << at;
            const QList<QWidget*> above = {list, window->findChild<ui::TThroughputPlot*>()};
            for (QWidget* part : above) {
                if (part != nullptr && part->isVisible()) {
                    EXPECT_LE(part->mapTo(window.get(), QPoint(0, part->height())).y(),
                              link->mapTo(window.get(), QPoint(0, 0)).y())
                        << at;
                }
            }
            EXPECT_TRUE(link->isVisible() && link->height() > 0) << at;
            // Every panel of the status bar whole.
            for (int i = 0; i < 5; ++i) {
                auto* panel = Find<QLabel>(*window, QStringLiteral("StatusBarPanel%1").arg(i).toLatin1().constData());
                EXPECT_TRUE(panel->isVisible()) << at << ' ' << i;
                EXPECT_GE(panel->contentsRect().width(), panel->fontMetrics().horizontalAdvance(panel->text()))
                    << at << ' ' << i;
                EXPECT_LE(panel->mapTo(window.get(), QPoint(panel->width(), 0)).x(), window->width()) << at << ' ' << i;
            }
        }
    }
    if (graph->isChecked())
        graph->trigger();
    Find<QPushButton>(*window, "btnActive")->click();

    // Proxy mode and the graph, on and off, at the smallest size and the designed one.
    for (const QSize start : {window->minimumSize(), QSize(519, 396)}) {
        window->resize(start);
        ASSERT_TRUE(WaitServingEvents([&] { return window->size() == start; }));
        for (int round = 0; round < 2; ++round) {
            for (QAction* mode : {proxy, graph, proxy, graph})
                mode->trigger();
            EXPECT_EQ(window->size(), start) << round;
        }
    }
}
