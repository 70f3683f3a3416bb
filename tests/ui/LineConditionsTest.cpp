// The line conditions dialog and what the main window makes of its choice,
// and the line in force as the window shows it and changes it while the relay runs.
#include "controls/TranslationTable.h"
#include "support/Loopback.h"
#include "support/MainWindowFixture.h"
#include "support/QtPrinters.h"
#include "support/QtWait.h"
#include "ui/main/BoundedSpinBox.h"
#include "ui/main/Main.h"
#include "ui/main/frmLineConditions.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <set>
#include <thread>

using testsupport::Find;
using testsupport::TMainWindowFixture;
using testsupport::WaitServingEvents;
using namespace std::chrono_literals;

namespace {

// Polls with a zero timeout, so it returns at once and takes nothing out of the socket: bytes it
// sees are still there for a later ReceiveExactly. A peer's close or a socket error also makes
// poll return 1, so a false result means that the connection is quiet and also still open.
bool HasBytes(const engine::TSocket& socket)
{
    pollfd fd{socket.Fd(), POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0;
}

// Base of the tests here. It drives the window and its dialog through named child widgets, so
// renaming a control breaks the lookups and not the compile.
class TLineConditionsTest : public TMainWindowFixture {
protected:
    // An error message the window raised fails the test even when the test's own checks passed, so
    // a test in this class cannot expect one from the main window.
    void TearDown() override { EXPECT_TRUE(Errors_.isEmpty()) << ErrorTexts(); }
    // Runs the dialog from the menu; fill sets its fields before OK is clicked.
    template <typename F>
    void ChooseInDialog(ui::TformMain& window, F fill)
    {
        // The timer is queued before the action is triggered, because trigger() does not come back
        // until the dialog is closed. The zero timer fires inside the dialog's own event loop,
        // fills the fields and clicks OK. Callers rely on this order: a note captured by reference
        // in fill is already set when ChooseInDialog returns.
        QTimer::singleShot(0, &window, [&window, fill] {
            ui::TfrmLineConditions& dialog = window.LineConditions();
            fill(dialog);
            // A real click on OK, so the dialog's own checks run and may keep it open. Without the
            // reject() below, a refused value would leave trigger() waiting for good.
            Find<QPushButton>(dialog, "btnOK")->click();
            if (dialog.isVisible())
                dialog.reject(); // refused: the test sees the choice unchanged
        });
        Find<QAction>(window, "mnuLineConditions")->trigger();
    }
    // A shown window relaying to target on a free port, with the speed list's entry speed.
    std::unique_ptr<ui::TformMain> ActiveWindow(const testsupport::TTestServer& target, int speed = -1)
    {
        auto window = NewWindow();
        window->show();
        // Index -1 selects no entry, which leaves the download unlimited: BytesPerSecond then
        // reads 0.
        Find<QComboBox>(*window, "cmboSpeed")->setCurrentIndex(speed);
        // Port 0 lets the system pick a free port, so the tests do not collide with each other or
        // with a running service. The port really taken is read back from Relay().BoundPort().
        Find<QSpinBox>(*window, "edtListenPort")->setValue(0);
        Find<QSpinBox>(*window, "edtMappedPort")->setValue(target.Port());
        Find<QPushButton>(*window, "btnActive")->click();
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value. A window whose relay failed to open is therefore still returned.
        EXPECT_TRUE(window->Mapping().Relay().Active()) << ErrorTexts();
        return window;
    }
    static QString TrayTip(ui::TformMain& window)
    {
        // findChild gives null when no tray icon has that name, and the call through it would then
        // crash the test instead of failing it.
        return window.findChild<QSystemTrayIcon*>(QStringLiteral("TrayIcon"))->toolTip();
    }
};

// Types text into a field as a user does, over what it holds.
void TypeInto(QAbstractSpinBox& field, const QString& text)
{
    // selectAll() leaves out prefix and suffix, so the keys replace the number and a unit such as
    // " bytes" stays. Going through key events puts the field's validation to work, while
    // setValue() would quietly clamp the number to the range.
    field.selectAll();
    QTest::keyClicks(&field, text);
}

// Every item of every list fits the room its list shows it in and the room of its open list.
void ExpectNoListTextCut(QWidget& dialog)
{
    // Measures with the widgets' real fonts and geometry, so the dialog has to be shown and laid
    // out before this is called.
    for (QComboBox* list : dialog.findChildren<QComboBox*>()) {
        QStyleOptionComboBox option;
        option.initFrom(list);
        // initFrom() copies only what any widget has, such as rectangle, state and font. Whether
        // the list is editable must be added by hand, because the style may lay out the edit field
        // differently for it.
        option.editable = list->isEditable();
        const QRect field =
            list->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list);
        for (int i = 0; i < list->count(); ++i) {
            const int needed = list->fontMetrics().horizontalAdvance(list->itemText(i));
            EXPECT_LE(needed, field.width()) << list->itemText(i).toStdString();
            // sizeHintForColumn(0) is the width the open list wants for its items. The wider of
            // the view and the closed field is what it is held against.
            EXPECT_LE(list->view()->sizeHintForColumn(0), std::max(list->view()->width(), field.width()))
                << list->itemText(i).toStdString();
        }
    }
    for (QWidget* field : dialog.findChildren<QWidget*>()) {
        // Only direct children that would show with the dialog count: a hidden error label or the
        // inner parts of a spin box are no concern here. A plain widget without a layout has a
        // minimum hint of -1 and passes.
        if (field->isVisibleTo(&dialog) && field->parentWidget() == &dialog) {
            EXPECT_GE(field->width(), field->minimumSizeHint().width()) << field->objectName().toStdString();
        }
    }
}

} // namespace

// Works on a dialog of its own without a main window: first what a profile fills in, then the
// exactness of the upload figure, then the refusal of text that is no rate.
TEST_F(TLineConditionsTest, ProfileFillsLatencyAndUploadAndAnUploadThatIsNoRateIsRefused)
{
    ui::TfrmLineConditions dialog;
    auto* profiles = Find<QComboBox>(dialog, "cmboProfile");
    ASSERT_EQ(profiles->count(), 12);
    EXPECT_EQ(Find<QComboBox>(dialog, "cmboUpload")->currentText(), QStringLiteral("same line as the download"));
    EXPECT_FALSE(Find<QLineEdit>(dialog, "edtUpload")->isEnabled());

    // The profile is found by the item's data, which holds the bare name, since the visible text
    // carries the figures and changes with the language.
    profiles->setCurrentIndex(profiles->findData(QStringLiteral("Regular 3G")));
    // An index set from code sends no activated signal, as a user's pick does, so the handler is
    // called directly before the filled fields are read.
    dialog.cmboProfileChange();
    EXPECT_EQ(profiles->currentText(), QStringLiteral("Regular 3G (750 kbit/s down, 250 kbit/s up, 100 ms)"));
    EXPECT_EQ(Find<QSpinBox>(dialog, "edtLatency")->value(), 100);
    EXPECT_EQ(Find<QLineEdit>(dialog, "edtUpload")->text(), QStringLiteral("250 kbit/s"));
    ui::TLineChoice choice = dialog.Choice();
    EXPECT_EQ(choice.Profile, QStringLiteral("Regular 3G"));
    // Rates count in steps of 1024: 250 kbit/s is 250 * 1024 / 8 = 32000 bytes per second.
    EXPECT_EQ(choice.Conditions.UpBytesPerSecond, 32000);

    // A rate shown rounded keeps its exact value unless it is edited.
    choice.Conditions.UpBytesPerSecond = 12345;
    // 12345 bytes per second is about 96.45 kbit/s, so parsing a rounded text again would give
    // another number. The dialog has to remember the value it was given.
    dialog.SetChoice(choice);
    EXPECT_EQ(dialog.Choice().Conditions.UpBytesPerSecond, 12345);

    Find<QLineEdit>(dialog, "edtUpload")->setText(QStringLiteral("fast"));
    // The dialog must be shown first: on one that was never shown, isVisible() is false anyway and
    // could not tell a refusal from an acceptance.
    dialog.show();
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(Find<QLabel>(dialog, "lblError")->isVisibleTo(&dialog));
    // The same dialog takes a corrected value after a refusal. 64KB is 64 * 1024 = 65536 bytes per
    // second, given in bytes and not in bits.
    Find<QLineEdit>(dialog, "edtUpload")->setText(QStringLiteral("64KB"));
    dialog.accept();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Choice().Conditions.UpBytesPerSecond, 65536);
}

// Follows one choice all the way: dialog, label, relay settings, settings file and the next start,
// with a change of language in between. The inner block destroys the first window before the file
// is read.
TEST_F(TLineConditionsTest, ChoiceIsShownAppliedAtActivationAndKeptInAGroupOfItsOwn)
{
    testsupport::TTestServer target(testsupport::Echo);
    {
        auto window = NewWindow();
        window->show();
        auto* label = Find<QLabel>(*window, "lblLineConditions");
        EXPECT_EQ(label->text(), QStringLiteral("Full speed")); // nothing throttles, and it says so
        ChooseInDialog(*window, [](ui::TfrmLineConditions& dialog) {
            auto* profiles = Find<QComboBox>(dialog, "cmboProfile");
            profiles->setCurrentIndex(profiles->findData(QStringLiteral("Good 3G")));
            dialog.cmboProfileChange();
            // Jitter is set after the profile handler ran, so it comes on top of the profile's 40
            // ms and the profile's name stays on the label.
            Find<QSpinBox>(dialog, "edtJitter")->setValue(10);
        });
        EXPECT_TRUE(label->isVisible());
        EXPECT_EQ(label->text(), QStringLiteral("Good 3G: \u21931.5 Mbit/s \u2191750 kbit/s RTT 40 ms \u00B110 ms"));
        EXPECT_EQ(label->toolTip(), QStringLiteral("Line: Good 3G (1.5 Mbit/s down), 750 kbit/s up, 40 ms round trip, "
                                                   "\u00B110 ms jitter"));
        EXPECT_FALSE(Find<QComboBox>(*window, "cmboSpeed")->isEnabled()); // the profile sets the download

        Find<QSpinBox>(*window, "edtListenPort")->setValue(0);
        Find<QSpinBox>(*window, "edtMappedPort")->setValue(target.Port());
        Find<QPushButton>(*window, "btnActive")->click();
        ASSERT_TRUE(window->Mapping().Relay().Active());
        const engine::TEngineSettings applied = window->Mapping().Settings();
        // The profile's 1.5 Mbit/s down is 1.5 * 1048576 / 8 = 196608 bytes per second, and its
        // 750 kbit/s up is 750 * 1024 / 8 = 96000.
        EXPECT_EQ(applied.BytesPerSecond, 196608);
        EXPECT_EQ(applied.Conditions.LatencyMs, 40);
        EXPECT_EQ(applied.Conditions.JitterMs, 10);
        EXPECT_EQ(applied.Conditions.UpBytesPerSecond, 96000);
        EXPECT_TRUE(Find<QAction>(*window, "mnuLineConditions")->isEnabled()); // unlike the speed list
        engine::TSocket client = testsupport::ConnectTo(window->Mapping().Relay().BoundPort());
        // An echo through the relay shows that the conditions slow the traffic but let it through
        // unchanged.
        testsupport::SendAll(client, "ping");
        EXPECT_EQ(testsupport::ReceiveExactly(client, 4), "ping");
        // The second click closes the relay again.
        Find<QPushButton>(*window, "btnActive")->click();

        // The texts already on show are rebuilt in place, decimal comma included, and the window
        // is not opened anew.
        Find<QAction>(*window, "btnGerman")->trigger();
        EXPECT_EQ(label->toolTip(), QStringLiteral("Leitung: Good 3G (1,5 Mbit/s Download), 750 kbit/s Upload, 40 ms "
                                                   "Umlaufzeit, \u00B110 ms Jitter"));
        EXPECT_EQ(Find<QAction>(*window, "mnuLineConditions")->text(), QStringLiteral("&Leitungseigenschaften..."));
    }
    QSettings stored(SettingsFile(), QSettings::IniFormat);
    EXPECT_EQ(stored.value(QStringLiteral("LineConditions/Profile")).toString(), QStringLiteral("Good 3G"));
    EXPECT_EQ(stored.value(QStringLiteral("LineConditions/JitterMs")).toInt(), 10);
    // Inside the group, allKeys() gives the names without the "Settings/" prefix. A new control
    // whose value is stored in this group changes the count of 14.
    stored.beginGroup(QStringLiteral("Settings"));
    // The window's own group holds its controls' values as before, nothing more.
    EXPECT_EQ(stored.allKeys().size(), 14);
    for (const QString& key : stored.allKeys())
        EXPECT_FALSE(key.contains(QStringLiteral("LineConditions"))) << key.toStdString();
    stored.endGroup();

    // The next start shows it again; back to nothing, the window is as it was.
    auto window = NewWindow();
    window->show();
    EXPECT_TRUE(Find<QLabel>(*window, "lblLineConditions")->isVisible());
    // Profile, latency, jitter and upload are each put back, as any one of them left over would
    // still be a condition and keep the label from reading full speed. The expected text is German
    // because the language chosen before was stored too.
    ChooseInDialog(*window, [](ui::TfrmLineConditions& dialog) {
        Find<QComboBox>(dialog, "cmboProfile")->setCurrentIndex(0);
        Find<QSpinBox>(dialog, "edtLatency")->setValue(0);
        Find<QSpinBox>(dialog, "edtJitter")->setValue(0);
        Find<QComboBox>(dialog, "cmboUpload")->setCurrentIndex(0);
    });
    EXPECT_EQ(Find<QLabel>(*window, "lblLineConditions")->text(), QStringLiteral("Volle Geschwindigkeit"));
    EXPECT_TRUE(Find<QComboBox>(*window, "cmboSpeed")->isEnabled());
}

// The time-out travels with the line conditions through dialog, relay and store, yet it does not
// count as throttling: the label stays at full speed. The three blocks give three separate steps:
// set it, find it stored, then reset it in a new window.
TEST_F(TLineConditionsTest, AConnectTimeOutIsNoLineConditionButReachesTheRelayAndIsKeptUnlessItIsTheDefault)
{
    const QString key = QStringLiteral("LineConditions/ConnectTimeoutMs");
    testsupport::TTestServer target(testsupport::Echo);
    {
        auto window = ActiveWindow(target);
        ChooseInDialog(*window, [](ui::TfrmLineConditions& dialog) {
            auto* timeout = Find<QSpinBox>(dialog, "edtConnectTimeout");
            // 30000 ms is the default. It is what the field shows with nothing stored, and the
            // value that removes the key again further down.
            EXPECT_EQ(timeout->value(), 30000);
            TypeInto(*timeout, QStringLiteral("2500"));
        });
        // The open relay's next connects wait that long; nothing is shown as a condition of the line.
        EXPECT_EQ(window->Mapping().Settings().Conditions.ConnectTimeoutMs, 2500);
        EXPECT_EQ(Find<QLabel>(*window, "lblLineConditions")->text(), QStringLiteral("Full speed"));
        // The relay opened before the change still accepts and serves a connection, so OK did not
        // break it.
        engine::TSocket client = testsupport::ConnectTo(window->Mapping().Relay().BoundPort());
        testsupport::SendAll(client, "ping");
        EXPECT_EQ(testsupport::ReceiveExactly(client, 4), "ping");
    }
    {
        QSettings stored(SettingsFile(), QSettings::IniFormat);
        EXPECT_EQ(stored.value(key).toInt(), 2500);
    }
    {
        // The next start has it again; back at the default, the store no longer names it.
        auto window = NewWindow();
        window->show();
        EXPECT_EQ(window->Mapping().Settings().Conditions.ConnectTimeoutMs, 2500);
        ChooseInDialog(*window, [](ui::TfrmLineConditions& dialog) {
            auto* timeout = Find<QSpinBox>(dialog, "edtConnectTimeout");
            EXPECT_EQ(timeout->value(), 2500);
            timeout->setValue(30000);
        });
    }
    QSettings stored(SettingsFile(), QSettings::IniFormat);
    EXPECT_FALSE(stored.contains(key));
    // The neighbouring key is still there, so the group was written and only the time-out was left
    // out of it.
    EXPECT_TRUE(stored.contains(QStringLiteral("LineConditions/LatencyMs")));
}

// Loss has two figures, a percentage and the mean length of a run. Off means 0 percent with runs
// of 1, and in that state neither key is kept in the file.
TEST_F(TLineConditionsTest, PacketLossReachesTheOpenConnectionsIsShownInEitherLanguageAndKeptUntilItIsOff)
{
    testsupport::TTestServer target(testsupport::Echo);
    {
        auto window = ActiveWindow(target);
        ChooseInDialog(*window, [](ui::TfrmLineConditions& dialog) {
            auto* loss = Find<QDoubleSpinBox>(dialog, "edtLoss");
            auto* burst = Find<QDoubleSpinBox>(dialog, "edtLossBurst");
            EXPECT_EQ(loss->value(), 0);
            EXPECT_EQ(burst->value(), 1);
            // Beyond the range the field takes nothing.
            EXPECT_EQ(loss->maximum(), 50);
            loss->setValue(1.5);
            burst->setValue(3);
        });
        const engine::TLineConditions c = window->Mapping().Settings().Conditions;
        EXPECT_EQ(c.LossPercent, 1.5);
        EXPECT_EQ(c.LossBurst, 3);
        auto* line = Find<QLabel>(*window, "lblLineConditions");
        EXPECT_TRUE(line->isVisible());
        EXPECT_TRUE(line->text().contains(QStringLiteral("loss 1.5%"))) << line->text().toStdString();
        EXPECT_TRUE(line->toolTip().contains(QStringLiteral("1.5 % loss in runs of 3")))
            << line->toolTip().toStdString();
        // The label is the same object before and after the change of language, so the pointer
        // taken above stays good and shows the new text.
        Find<QAction>(*window, "btnGerman")->trigger();
        EXPECT_TRUE(line->toolTip().contains(QStringLiteral("1.5 % Verlust in Folgen von 3")))
            << line->toolTip().toStdString();
        // A lossy line still carries every byte.
        engine::TSocket client = testsupport::ConnectTo(window->Mapping().Relay().BoundPort());
        testsupport::SendAll(client, "ping");
        EXPECT_EQ(testsupport::ReceiveExactly(client, 4), "ping");
    }
    {
        auto window = NewWindow();
        window->show();
        EXPECT_EQ(window->Mapping().Settings().Conditions.LossPercent, 1.5);
        ChooseInDialog(*window, [](ui::TfrmLineConditions& dialog) {
            Find<QDoubleSpinBox>(dialog, "edtLoss")->setValue(0);
            Find<QDoubleSpinBox>(dialog, "edtLossBurst")->setValue(1);
        });
        // InForce() sums up the conditions: with loss back at 0 nothing else of this line is set,
        // so it has to be false.
        EXPECT_FALSE(window->Mapping().Settings().Conditions.InForce());
    }
    QSettings stored(SettingsFile(), QSettings::IniFormat);
    EXPECT_FALSE(stored.contains(QStringLiteral("LineConditions/LossPercent")));
    EXPECT_FALSE(stored.contains(QStringLiteral("LineConditions/LossBurst")));
}

// The live line is shared by the window and other threads. The test changes it from outside and
// checks that label, tray tip, menu item and speed list follow, and that neither a second
// activation nor the dialog overwrites it with older values.
TEST_F(TLineConditionsTest, ALineChangedFromAnotherThreadIsShownAndSurvivesReactivationAndTheDialog)
{
    testsupport::TTestServer target(testsupport::Echo);
    auto window = ActiveWindow(target);
    auto* label = Find<QLabel>(*window, "lblLineConditions");
    auto* offline = Find<QAction>(*window, "mnuOffline");
    auto* speeds = Find<QComboBox>(*window, "cmboSpeed");
    ASSERT_EQ(label->text(), QStringLiteral("Full speed"));

    // As the control API does it: from a thread of its own, while the window runs.
    const auto setFromOutside = [&window](auto change) {
        // Reads the figures, changes some and sets them all, so fields the caller does not touch
        // keep their values. The thread is joined before the lambda returns: from then on the
        // figures are set, but the window's display may still lag behind.
        std::thread([&window, change] {
            engine::TLineFigures figures = window->Mapping().LiveLine().Figures();
            change(figures);
            window->Mapping().LiveLine().Set(figures);
        }).join();
    };
    setFromOutside([](engine::TLineFigures& f) {
        f.BytesPerSecond = 65536;
        f.Conditions.LatencyMs = 200;
        f.Conditions.UpBytesPerSecond = 32000;
        f.Conditions.Offline = true;
        f.Conditions.LimitBytes = 1572864;
    });
    // The figures in the label's units: 65536 * 8 / 1024 = 512 kbit/s down, 32000 * 8 / 1024 = 250
    // kbit/s up, and the limit of 1.5 * 1048576 = 1572864 bytes with English digit grouping.
    const QString glance =
        QStringLiteral("OFFLINE \u2193512 kbit/s \u2191250 kbit/s RTT 200 ms \u2264 1,572,864 bytes");
    // The window catches up only while its event loop runs, so the test serves events until the
    // text appears. An immediate comparison could still see the old label.
    ASSERT_TRUE(WaitServingEvents([&] { return label->text() == glance; })) << label->text().toStdString();
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(label->toolTip(), QStringLiteral("Offline: nothing crosses the line\nLine: 512 kbit/s down, 250 kbit/s "
                                               "up, 200 ms round trip, connections closed after 1,572,864 bytes"));
    EXPECT_TRUE(offline->isChecked());
    // Being offline adds a second line to the tray tip. When it ends, the tip is the bare window
    // title again.
    EXPECT_EQ(TrayTip(*window), window->windowTitle() + QStringLiteral("\nOffline: nothing crosses the line"));
    EXPECT_EQ(speeds->currentIndex(), -1); // the speed list stays the user's
    // but says which speed is in force rather than none.
    EXPECT_EQ(speeds->property("inForceText").toString(), QStringLiteral("512 kbit/s"));

    // Restoring the window activates again, and OK in the dialog applies its
    // conditions: neither undoes what came from outside.
    window->btnActiveClick();
    ChooseInDialog(*window, [](ui::TfrmLineConditions& dialog) { Find<QSpinBox>(dialog, "edtJitter")->setValue(30); });
    engine::TEngineSettings live = window->Mapping().Settings();
    EXPECT_EQ(live.BytesPerSecond, 65536);
    EXPECT_EQ(live.Conditions.LatencyMs, 200);
    // Only the jitter comes from the dialog. The other figures are those set by the thread, which
    // shows that the dialog opened with the live values and not with the window's older choice.
    EXPECT_EQ(live.Conditions.JitterMs, 30);
    EXPECT_EQ(live.Conditions.UpBytesPerSecond, 32000);
    EXPECT_TRUE(live.Conditions.Offline);
    EXPECT_EQ(live.Conditions.LimitBytes, 1572864);

    Find<QAction>(*window, "btnGerman")->trigger();
    EXPECT_EQ(label->toolTip(),
              QStringLiteral("Leitung unterbrochen: nichts kommt durch\nLeitung: 512 kbit/s Download, 250 kbit/s "
                             "Upload, 200 ms Umlaufzeit, \u00B130 ms Jitter, Verbindungen enden nach 1.572.864 Bytes"));
    EXPECT_EQ(offline->text(), QStringLiteral("&Offline (Leitung unterbrochen)"));
    EXPECT_EQ(TrayTip(*window), window->windowTitle() + QStringLiteral("\nLeitung unterbrochen: nichts kommt durch"));

    // Only Offline is cleared, so latency, upload and limit stay in force and are checked again
    // once the relay is closed.
    setFromOutside([](engine::TLineFigures& f) { f.Conditions.Offline = false; });
    ASSERT_TRUE(WaitServingEvents([&] { return !offline->isChecked(); }));
    EXPECT_FALSE(label->text().contains(QStringLiteral("OFFLINE")));
    EXPECT_EQ(TrayTip(*window), window->windowTitle());

    // Inactive, the speed list is the user's again; the conditions stay the window's choice.
    Find<QPushButton>(*window, "btnActive")->click();
    // The two kinds of figure part here. The download goes back to the speed list, where nothing
    // is selected and the value is 0, while latency, jitter, upload and limit stay. That is why
    // the label has no down arrow any more.
    live = window->Mapping().Settings();
    EXPECT_EQ(live.BytesPerSecond, 0);
    EXPECT_EQ(live.Conditions.LatencyMs, 200);
    EXPECT_EQ(label->text(), QStringLiteral("\u2191250 kbit/s Umlauf 200 ms \u00B130 ms \u2264 1.572.864 Bytes"));
    EXPECT_EQ(speeds->property("inForceText").toString(), QString()); // the list's own line again
}

// Changes the line under a connection that is already open, and checks that OK touches only the
// conditions: the download rate and the relay's other switches must come through unchanged.
TEST_F(TLineConditionsTest, OkWhileActiveReachesTheOpenConnectionsAndKeepsTheRelaysOwnSettings)
{
    testsupport::TTestServer target(testsupport::Echo);
    auto window = ActiveWindow(target, 21); // Broadband 256kb/s
    // Taken before the dialog runs, to be compared field by field with the settings after OK.
    const engine::TEngineSettings before = window->Mapping().Settings();
    engine::TSocket client = testsupport::ConnectTo(window->Mapping().Relay().BoundPort());
    testsupport::SendAll(client, "ping");
    ASSERT_EQ(testsupport::ReceiveExactly(client, 4), "ping");

    ASSERT_TRUE(Find<QAction>(*window, "mnuLineConditions")->isEnabled());
    QString note;
    ChooseInDialog(*window, [&note](ui::TfrmLineConditions& dialog) {
        note = Find<QLabel>(dialog, "lblNote")->text();
        // The limit is small on purpose. The 4 bytes of "ping" already passed count towards it, so
        // 6 leaves room for just 2 more.
        Find<QSpinBox>(dialog, "edtLimit")->setValue(6);
    });
    EXPECT_EQ(note, QStringLiteral("Changes apply to the open connections at once."));
    const engine::TEngineSettings after = window->Mapping().Settings();
    EXPECT_EQ(after.Conditions.LimitBytes, 6);
    EXPECT_EQ(after.BytesPerSecond, before.BytesPerSecond);
    EXPECT_EQ(after.SimulateOnLine, before.SimulateOnLine);
    EXPECT_EQ(after.FixHTTPHeaderHost, before.FixHTTPHeaderHost);
    EXPECT_EQ(Find<QLabel>(*window, "lblLineConditions")->text(), QStringLiteral("Broadband 256kb/s: \u2264 6 bytes"));

    // The connection opened before OK: two more bytes reach its client, then it is closed.
    testsupport::SendAll(client, "pong");
    // 4 bytes went before and 2 go now, which makes 6: "po" arrives, then the close. A counter
    // that started anew at OK would have let the whole "pong" through.
    EXPECT_EQ(testsupport::ReceiveUntilClose(client), "po");

    // The field keeps a limit larger than it can show, and the next activation's note is back.
    engine::TLineFigures large;
    // 5,000,000,000 is more than the 2,147,483,647 a QSpinBox can hold. Set() replaces all
    // figures, so everything but the limit goes back to its default here.
    large.Conditions.LimitBytes = 5'000'000'000;
    window->Mapping().LiveLine().Set(large);
    Find<QPushButton>(*window, "btnActive")->click();
    ChooseInDialog(*window, [&note](ui::TfrmLineConditions& dialog) {
        note = Find<QLabel>(dialog, "lblNote")->text();
        // The choice has to come from the value the dialog was given, since the number in the
        // field cannot express it. The check after OK shows that it also gets back to the window
        // unharmed.
        EXPECT_EQ(dialog.Choice().Conditions.LimitBytes, 5'000'000'000);
    });
    EXPECT_EQ(note, QStringLiteral("Changes apply to the connections of the next activation."));
    EXPECT_EQ(window->Mapping().Settings().Conditions.LimitBytes, 5'000'000'000);
}

// Offline holds bytes back and does not drop them: they arrive in full once it ends, on the same
// connection. It is a passing state of the running window, so a new window starts online.
TEST_F(TLineConditionsTest, OfflineHoldsAnOpenConnectionsBytesUntilItIsSwitchedOffAndIsNeverStored)
{
    testsupport::TTestServer target(testsupport::Echo);
    {
        auto window = NewWindow();
        window->show();
        auto* offline = Find<QAction>(*window, "mnuOffline");
        EXPECT_TRUE(window->TrayMenu().actions().contains(offline));
        EXPECT_EQ(offline->shortcut(), QKeySequence(Qt::Key_F9));
        // Qt fires neither action when two in the same window share a shortcut, so a second one on
        // F9 would make both keys dead.
        for (QAction* other : window->findChildren<QAction*>())
            EXPECT_TRUE(other == offline || other->shortcut() != offline->shortcut())
                << other->objectName().toStdString();

        // Switched on while inactive: the activation starts offline.
        offline->trigger();
        auto* label = Find<QLabel>(*window, "lblLineConditions");
        EXPECT_TRUE(label->isVisible());
        EXPECT_EQ(label->text(), QStringLiteral("OFFLINE"));
        Find<QSpinBox>(*window, "edtListenPort")->setValue(0);
        Find<QSpinBox>(*window, "edtMappedPort")->setValue(target.Port());
        Find<QPushButton>(*window, "btnActive")->click();
        ASSERT_TRUE(window->Mapping().Relay().Active()) << ErrorTexts();
        engine::TSocket client = testsupport::ConnectTo(window->Mapping().Relay().BoundPort());
        testsupport::SendAll(client, "held");
        // Waits the full 300 ms with events being served and expects silence. As HasBytes only
        // looks, the "held" read below is complete.
        EXPECT_FALSE(WaitServingEvents([&] { return HasBytes(client); }, 300ms));

        // The action toggles, so each further trigger() turns the state over: this one switches
        // the line on again.
        offline->trigger();
        EXPECT_FALSE(window->Mapping().Settings().Conditions.Offline);
        EXPECT_EQ(testsupport::ReceiveExactly(client, 4), "held");
        EXPECT_EQ(label->text(), QStringLiteral("Full speed"));

        // And once more on the open connection, the bytes both ways.
        offline->trigger();
        testsupport::SendAll(client, "again");
        EXPECT_FALSE(WaitServingEvents([&] { return HasBytes(client); }, 300ms));
        EXPECT_EQ(TrayTip(*window), window->windowTitle() + QStringLiteral("\nOffline: nothing crosses the line"));
        offline->trigger();
        EXPECT_EQ(testsupport::ReceiveExactly(client, 5), "again");
        // Left offline on purpose when the window closes, as this is the moment at which the state
        // could slip into the stored settings.
        offline->trigger();
        window->close();
    }
    QSettings stored(SettingsFile(), QSettings::IniFormat);
    // Goes through the keys of every group and ignores case, so the state would be found under
    // another group or spelling too.
    for (const QString& key : stored.allKeys())
        EXPECT_FALSE(key.contains(QStringLiteral("Offline"), Qt::CaseInsensitive)) << key.toStdString();
    auto window = NewWindow();
    window->show();
    EXPECT_FALSE(Find<QAction>(*window, "mnuOffline")->isChecked());
    EXPECT_FALSE(window->Mapping().Settings().Conditions.Offline);
}

// Sets the faults on a relay with an open connection, then compares the two ways of being offline:
// the dialog can choose refusing, while the menu action only holds.
TEST_F(TLineConditionsTest, TheFaultsReachTheOpenConnectionsAndOfflineRefusesOnlyFromTheDialog)
{
    testsupport::TTestServer target(testsupport::Echo);
    auto window = ActiveWindow(target);
    engine::TSocket client = testsupport::ConnectTo(window->Mapping().Relay().BoundPort());
    testsupport::GuardTransfers(client);
    testsupport::SendAll(client, "ping");
    ASSERT_EQ(testsupport::ReceiveExactly(client, 4), "ping");

    ChooseInDialog(*window, [](ui::TfrmLineConditions& dialog) {
        // "Never" needs a value of its own, because 0 is a real setting that stalls the line.
        // TimeoutMs is accordingly empty here and holds 0 after the second dialog.
        EXPECT_EQ(Find<QSpinBox>(dialog, "edtStall")->text(), QStringLiteral("never stalls"));
        EXPECT_EQ(Find<QComboBox>(dialog, "cmboOffline")->currentIndex(), 0);
        Find<QSpinBox>(dialog, "edtUpLatency")->setValue(30);
        Find<QSpinBox>(dialog, "edtDownLatency")->setValue(10);
        Find<QSpinBox>(dialog, "edtSlowClose")->setValue(250);
        Find<QSpinBox>(dialog, "edtUpLimit")->setValue(700);
        Find<QSpinBox>(dialog, "edtResetAfter")->setValue(6);
    });
    engine::TLineConditions c = window->Mapping().Settings().Conditions;
    EXPECT_EQ(c.UpLatencyMs, 30);
    EXPECT_EQ(c.DownLatencyMs, 10);
    EXPECT_EQ(c.SlowCloseMs, 250);
    EXPECT_EQ(c.UpLimitBytes, 700);
    EXPECT_EQ(c.ResetAfterBytes, 6);
    EXPECT_FALSE(c.TimeoutMs.has_value());
    EXPECT_EQ(Find<QLabel>(*window, "lblLineConditions")->text(),
              QStringLiteral("+30\u2191 +10\u2193 ms RST 6 B \u2191\u2264 700 B FIN +250 ms"));
    // Two more bytes reach the open connection's client, then the reset.
    testsupport::SendAll(client, "pong");
    // The 4 bytes of "ping" count towards the 6, so "po" still arrives. ReceiveToEnd also tells
    // how the connection ended: here it must be a reset and not an orderly close.
    const testsupport::TReceived got = testsupport::ReceiveToEnd(client);
    EXPECT_EQ(got.Data, "po");
    EXPECT_EQ(got.Ending(), "reset");

    ChooseInDialog(*window, [](ui::TfrmLineConditions& dialog) {
        EXPECT_EQ(Find<QSpinBox>(dialog, "edtResetAfter")->value(), 6);
        Find<QSpinBox>(dialog, "edtStall")->setValue(0);
        // The list's entries by index: 0 is online, 1 is offline and holding, 2 is offline and
        // refusing.
        Find<QComboBox>(dialog, "cmboOffline")->setCurrentIndex(2);
    });
    c = window->Mapping().Settings().Conditions;
    // An empty optional is not equal to 0, so this also proves that a value is set.
    EXPECT_EQ(c.TimeoutMs, 0);
    EXPECT_TRUE(c.Refusing());
    EXPECT_TRUE(Find<QAction>(*window, "mnuOffline")->isChecked());
    EXPECT_TRUE(Find<QLabel>(*window, "lblLineConditions")->text().startsWith(QStringLiteral("OFFLINE (reset) ")));
    EXPECT_TRUE(Find<QLabel>(*window, "lblLineConditions")->text().endsWith(QStringLiteral(" STALL")));
    // The window's own Offline holds: switched off and on again, it no longer refuses.
    Find<QAction>(*window, "mnuOffline")->trigger();
    Find<QAction>(*window, "mnuOffline")->trigger();
    c = window->Mapping().Settings().Conditions;
    EXPECT_TRUE(c.Offline);
    EXPECT_FALSE(c.OfflineRefuses);
    ChooseInDialog(*window, [](ui::TfrmLineConditions& dialog) {
        EXPECT_EQ(Find<QComboBox>(dialog, "cmboOffline")->currentIndex(), 1);
        EXPECT_EQ(Find<QSpinBox>(dialog, "edtStall")->value(), 0);
    });
}

// Size is checked from both sides: no text may be cut, and the dialog may not be wider than its
// hints ask for. The languages alternate so that each is shown after the other, which brings out a
// size kept from the time before.
TEST_F(TLineConditionsTest, InEitherLanguageTheDialogIsAsLargeAsItsContentsNeedAndTakesTheWindowsFont)
{
    auto window = NewWindow();
    window->show();
    ui::TfrmLineConditions& dialog = window->LineConditions();
    EXPECT_EQ(dialog.font(), window->font());
    EXPECT_EQ(Find<QComboBox>(dialog, "cmboProfile")->font(), window->font());

    // Opened once in English, the dialog must not keep that size for the German texts, nor the German size after.
    for (const char* language : {"btnEnglish", "btnGerman", "btnEnglish", "btnGerman"}) {
        SCOPED_TRACE(language);
        Find<QAction>(*window, language)->trigger();
        // Told that the relay is not running, before it is shown, since this test opens the dialog
        // directly and not through the menu action.
        dialog.SetLive(false);
        dialog.show();
        ASSERT_TRUE(WaitServingEvents([&] { return dialog.isVisible(); }));
        ExpectNoListTextCut(dialog);
        EXPECT_LE(dialog.width(), std::max(dialog.sizeHint().width(), dialog.minimumSizeHint().width()));
        // As small as it goes, as on a small or scaled screen.
        dialog.resize(1, 1);
        ExpectNoListTextCut(dialog);
        dialog.hide();
    }
    EXPECT_EQ(Find<QComboBox>(dialog, "cmboProfile")->itemText(0),
              QStringLiteral("keines: die Geschwindigkeitsliste bestimmt den Download"));
}

// Labels and buttons share one set of keys, as they all answer to Alt plus a letter in the same
// dialog. The set is new for each language, because a letter may be used again in the other.
TEST_F(TLineConditionsTest, LabelsAndButtonsHaveMnemonicsThatDoNotClashInEitherLanguage)
{
    ui::TfrmLineConditions dialog;
    for (const char* language : {"english", "german"}) {
        SCOPED_TRACE(language);
        dialog.Texts().SetLanguage(QString::fromLatin1(language));
        std::set<QString> keys;
        const auto take = [&keys](const QString& text) {
            // mnemonic() turns the letter after "&" into a key sequence such as Alt+L, and gives
            // an empty one when the text has none.
            const QString key = QKeySequence::mnemonic(text).toString();
            EXPECT_FALSE(key.isEmpty()) << text.toStdString();
            EXPECT_TRUE(keys.insert(key).second) << "clash: " << text.toStdString();
        };
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            // Only the dialog's own field captions are meant. The note and the error text belong
            // to no field, and labels with other names are not captions.
            if (!label->objectName().startsWith(QStringLiteral("lbl")) ||
                label->objectName() == QStringLiteral("lblNote") || label->objectName() == QStringLiteral("lblError"))
                continue;
            take(label->text());
            // A label's mnemonic moves the focus to its buddy, so without one the key would lead
            // nowhere.
            EXPECT_NE(label->buddy(), nullptr) << label->objectName().toStdString();
        }
        for (QPushButton* button : dialog.findChildren<QPushButton*>())
            take(button->text());
    }
}

// The language decides how numbers are written and read. Each typed case gets a new dialog, so no
// earlier text or remembered rate can affect the result.
TEST_F(TLineConditionsTest, TheLanguagesDecimalSeparatorAndDigitGroupingAreTheDialogs)
{
    struct TCase {
        const char* Language;
        const char* Typed;
        std::int32_t Rate;
    };
    for (const TCase& c :
         {TCase{"english", "1.5Mbit", 196608}, TCase{"german", "1,5Mbit", 196608},
          TCase{"german", "1,5 Mbit/s", 196608}, TCase{"german", "0,25 KB", 256}, TCase{"german", "1.5Mbit", 196608}}) {
        SCOPED_TRACE(std::string(c.Language) + " " + c.Typed);
        ui::TfrmLineConditions dialog;
        dialog.Texts().SetLanguage(QString::fromLatin1(c.Language));
        // Entry 1 gives the upload a rate of its own. With entry 0 it shares the download's line
        // and the text field is disabled.
        Find<QComboBox>(dialog, "cmboUpload")->setCurrentIndex(1);
        Find<QLineEdit>(dialog, "edtUpload")->setText(QString::fromUtf8(c.Typed));
        dialog.show();
        dialog.accept();
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.Choice().Conditions.UpBytesPerSecond, c.Rate);
    }

    ui::TfrmLineConditions dialog;
    auto* limit = Find<QSpinBox>(dialog, "edtLimit");
    auto* profiles = Find<QComboBox>(dialog, "cmboProfile");
    limit->setValue(1572864);
    EXPECT_EQ(limit->text(), QStringLiteral("1,572,864 bytes"));
    dialog.Texts().SetLanguage(QStringLiteral("german"));
    EXPECT_EQ(limit->text(), QStringLiteral("1.572.864 Bytes"));
    // Here the points group digits and are no decimal sign: 2.097.152 is read as 2097152.
    TypeInto(*limit, QStringLiteral("2.097.152"));
    EXPECT_EQ(dialog.Choice().Conditions.LimitBytes, 2097152);

    // Shown as the language writes it, and read back exactly.
    profiles->setCurrentIndex(profiles->findData(QStringLiteral("Good 3G")));
    dialog.cmboProfileChange();
    EXPECT_EQ(profiles->currentText(), QStringLiteral("Good 3G (1,5 Mbit/s Download, 750 kbit/s Upload, 40 ms)"));
    ui::TLineChoice choice = dialog.Choice();
    choice.Conditions.UpBytesPerSecond = 196608;
    dialog.SetChoice(choice);
    // 196608 is exactly 1,5 Mbit/s, so the German text is short and reading it gives the same
    // number again.
    EXPECT_EQ(Find<QLineEdit>(dialog, "edtUpload")->text(), QStringLiteral("1,5 Mbit/s"));
    EXPECT_EQ(dialog.Choice().Conditions.UpBytesPerSecond, 196608);
}

// A number outside the range is neither clamped nor wiped: it stays as typed, the dialog stays
// open and the message names the range. The cases sit on both sides of the bounds, such as 60000
// taken and 60001 refused.
TEST_F(TLineConditionsTest, AValueOutOfRangeIsRefusedWithTheRangeAndLeftAsTyped)
{
    struct TCase {
        const char* Language;
        const char* Field;
        const char* Typed;
        const char* Range; // empty: taken
    };
    for (const TCase& c : {
             TCase{"english", "edtLatency", "99999999", "0 to 60000"},
             TCase{"english", "edtLatency", "-5", "0 to 60000"},
             TCase{"english", "edtJitter", "60001", "0 to 60000"},
             TCase{"english", "edtJitter", "60000", ""},
             TCase{"german", "edtLatency", "99999999", "0 bis 60000"},
             TCase{"english", "edtLimit", "-5", "0 (no limit) or more"},
             TCase{"german", "edtLimit", "-5", "0 (kein Limit) oder mehr"},
             TCase{"english", "edtConnectTimeout", "99", "Connect time-out must be 100 to 600000"},
             TCase{"english", "edtConnectTimeout", "600001", "100 to 600000"},
             TCase{"english", "edtConnectTimeout", "100", ""},
             TCase{"german", "edtConnectTimeout", "0", "Zeitlimit Verbindungsaufbau muss 100 bis 600000"},
         }) {
        SCOPED_TRACE(std::string(c.Language) + " " + c.Field + " " + c.Typed);
        ui::TfrmLineConditions dialog;
        dialog.Texts().SetLanguage(QString::fromLatin1(c.Language));
        dialog.show();
        auto* field = Find<QSpinBox>(dialog, c.Field);
        TypeInto(*field, QString::fromLatin1(c.Typed));
        // An ordinary QSpinBox would not let these keys in. The field must hold the whole number
        // so that the dialog can refuse it with a message.
        EXPECT_TRUE(field->text().contains(QString::fromLatin1(c.Typed))) << field->text().toStdString();
        dialog.accept();
        auto* error = Find<QLabel>(dialog, "lblError");
        // An empty range marks a value that is taken: the dialog has closed, and the checks for
        // the refusal do not apply.
        if (*c.Range == '\0') {
            EXPECT_FALSE(dialog.isVisible());
            continue;
        }
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(error->isVisibleTo(&dialog));
        EXPECT_TRUE(error->text().contains(QString::fromUtf8(c.Range))) << error->text().toStdString();
        EXPECT_TRUE(field->text().contains(QString::fromLatin1(c.Typed))) << field->text().toStdString();
        // The focus should be back on the refused field. Where the platform gives the test no
        // active window, no widget has the focus at all, and that is accepted too.
        EXPECT_TRUE(field->hasFocus() || !QApplication::focusWidget());
        // The arrows lead back into the range.
        field->stepDown();
        field->stepUp();
        EXPECT_TRUE(qobject_cast<ui::TBoundedSpinBox*>(field)->InBounds()) << field->value();
    }
}

// The upper bound belongs to the upload's own rate only. Going back to the shared line drops both
// the error and the need for a valid text.
TEST_F(TLineConditionsTest, AnUploadSpeedBeyondTheRangeIsRefusedWithItAndTheErrorGoesWithSameLine)
{
    ui::TfrmLineConditions dialog;
    dialog.show();
    auto* upload = Find<QComboBox>(dialog, "cmboUpload");
    auto* error = Find<QLabel>(dialog, "lblError");
    upload->setCurrentIndex(1);
    // 20 Gbit is 20480 Mbit/s, above the 16384 that the message names.
    Find<QLineEdit>(dialog, "edtUpload")->setText(QStringLiteral("20Gbit"));
    dialog.accept();
    ASSERT_TRUE(error->isVisibleTo(&dialog));
    EXPECT_TRUE(error->text().contains(QStringLiteral("0 (unlimited) to 16384 Mbit/s"))) << error->text().toStdString();
    // The message goes as soon as the entry changes, before the next OK. The test leaves the
    // refused text as it is, and accept() must no longer trip over it.
    upload->setCurrentIndex(0);
    EXPECT_FALSE(error->isVisibleTo(&dialog));
    dialog.accept();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.Choice().Conditions.UpBytesPerSecond);
}

// Qt hands a widget's style sheet on to its tool tip, so the bold look of the label could spread
// to the tip. Font and colour are therefore compared with those of an ordinary one.
TEST_F(TLineConditionsTest, TheConditionsLinesTipIsAnOrdinaryTip)
{
    auto window = NewWindow();
    window->show();
    ChooseInDialog(*window, [](ui::TfrmLineConditions& dialog) { Find<QSpinBox>(dialog, "edtJitter")->setValue(10); });
    auto* label = Find<QLabel>(*window, "lblLineConditions");
    ASSERT_TRUE(label->isVisible());
    // The line itself stands out; its tip reads as every other tip.
    EXPECT_TRUE(QFontInfo(label->font()).bold());
    // The label is passed as the tip's owner, which is what lets its style reach the tip. Without
    // it the test would prove nothing.
    QToolTip::showText(label->mapToGlobal(QPoint(1, 1)), label->toolTip(), label);
    QWidget* tip = nullptr;
    ASSERT_TRUE(WaitServingEvents([&] {
        // Qt creates the tip window itself and offers no access to it, so it is looked for by
        // object name among the top-level widgets until it is visible.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("qtooltip_label") && w->isVisible())
                tip = w;
        return tip != nullptr;
    }));
    EXPECT_FALSE(tip->font().bold());
    EXPECT_EQ(tip->palette().color(QPalette::WindowText), QToolTip::palette().color(QPalette::ToolTipText));
    // The tip belongs to the application and not to this window, so it is taken down here and does
    // not linger into the next test.
    QToolTip::hideText();
}
