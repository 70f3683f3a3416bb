// The main window's Remote control setting: its dialog, its own settings
// group and the hooks that start and stop the control API's server.
#include "controls/TranslationTable.h"
#include "support/ControlClient.h"
#include "support/MainWindowFixture.h"
#include "support/QtWait.h"
#include "ui/main/Main.h"
#include "ui/main/RemoteControl.h"
#include "ui/main/frmLineConditions.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using testsupport::Find;

namespace {

// Works the Remote control setting through its real dialog. The dialog is closed by the time a
// test can look at it, so ChooseInDialog copies what it showed into the members below, and each
// call overwrites the last result.
class TRemoteControlTest : public testsupport::TMainWindowFixture {
protected:
    // A window whose server hooks record their calls ("start 8089", "stop");
    // StartServer answers with Refusal_.
    std::unique_ptr<ui::TformMain> RecordingWindow()
    {
        // The hooks are set before the caller shows the window, because a stored setting starts
        // the server at the first show. They hold a pointer to the fixture, so the window must not
        // outlive it; the tests keep it in a local variable.
        auto window = NewWindow();
        window->RemoteControl().StartServer = [this](int port) {
            Calls_.push_back("start " + std::to_string(port));
            // An empty text means that the server started; any other text is the reason why it did
            // not.
            return Refusal_;
        };
        window->RemoteControl().StopServer = [this] { Calls_.emplace_back("stop"); };
        return window;
    }
    // Runs the dialog from the menu, sets it as asked and clicks OK; what it
    // shows afterwards is kept, and a dialog still open is cancelled.
    void ChooseInDialog(ui::TformMain& window, bool enabled, int port)
    {
        // Queued before the action is triggered, because the trigger blocks in the dialog's event
        // loop. That loop then runs this code; queued afterwards, it would come too late to work
        // the dialog.
        QTimer::singleShot(0, &window, [this, &window, enabled, port] {
            QDialog& dialog = window.RemoteControl().Dialog();
            Find<QCheckBox>(dialog, "cbRemoteControl")->setChecked(enabled);
            Find<QSpinBox>(dialog, "edtRemoteControlPort")->setValue(port);
            Find<QPushButton>(dialog, "btnRemoteControlOK")->click();
            // An accepted choice closes the dialog and a refused one keeps it open, so this tells
            // the two apart.
            StayedOpen_ = dialog.isVisible();
            Help_ = Find<QLabel>(dialog, "lblRemoteControlHelp")->text();
            auto* error = Find<QLabel>(dialog, "lblRemoteControlError");
            // The dialog may already be closed here, and isVisible() would then be false for any
            // label in it. isVisibleTo asks whether the label would show if the dialog did.
            Error_ = error->isVisibleTo(&dialog) ? error->text() : QString();
            BoxChecked_ = Find<QCheckBox>(dialog, "cbRemoteControl")->isChecked();
            // Without this a refused dialog would keep its event loop running, and the trigger
            // below would not return.
            if (StayedOpen_)
                dialog.reject();
        });
        Find<QAction>(window, "mnuRemoteControl")->trigger();
    }

    std::vector<std::string> Calls_;
    std::string Refusal_;
    bool StayedOpen_ = false;
    bool BoxChecked_ = false;
    QString Help_;
    QString Error_;
};

} // namespace

TEST_F(TRemoteControlTest, OffByDefaultThenServedOnTheChosenPortFromEveryStartAndKeptInItsOwnGroup)
{
    {
        auto window = RecordingWindow();
        window->show();
        EXPECT_FALSE(window->RemoteControl().Enabled());
        EXPECT_EQ(window->RemoteControl().Port(), 8089);
        EXPECT_TRUE(Calls_.empty());

        // OK without a change calls nothing.
        ChooseInDialog(*window, false, 8089);
        EXPECT_TRUE(Calls_.empty());
        EXPECT_EQ(Help_, QStringLiteral("The line is at http://127.0.0.1:8089/line. Only programs on this computer "
                                        "can reach it."));
        ChooseInDialog(*window, true, 9123);
        EXPECT_FALSE(StayedOpen_);
        // One start with the port from the dialog and no stop before it, since no server was
        // running.
        EXPECT_EQ(Calls_, (std::vector<std::string>{"start 9123"}));
        EXPECT_TRUE(window->RemoteControl().Enabled());
        EXPECT_TRUE(Help_.contains(QStringLiteral("http://127.0.0.1:9123/line"))) << Help_.toStdString();
        window->close();
    }
    // The server goes before the relay whose line it changes.
    EXPECT_EQ(Calls_, (std::vector<std::string>{"start 9123", "stop"}));
    QSettings stored(SettingsFile(), QSettings::IniFormat);
    EXPECT_TRUE(stored.value(QStringLiteral("RemoteControl/Enabled")).toBool());
    EXPECT_EQ(stored.value(QStringLiteral("RemoteControl/Port")).toInt(), 9123);
    // Inside the group, allKeys lists only that group's keys, so a remote control key that strayed
    // into it would raise the count.
    stored.beginGroup(QStringLiteral("Settings"));
    EXPECT_EQ(stored.allKeys().size(), 14); // the window's own group as it was
    stored.endGroup();

    Calls_.clear();
    auto window = RecordingWindow();
    EXPECT_TRUE(Calls_.empty()); // not before whoever serves the API could set the hooks
    window->show();
    EXPECT_EQ(Calls_, (std::vector<std::string>{"start 9123"}));
    window->showMinimized();
    window->showNormal(); // shown again: started once only
    // A new port for a running server means stop, then start on the new one; switching off adds a
    // last stop. With the start at show this gives start 9123, stop, start 9124, stop.
    ChooseInDialog(*window, true, 9124);
    ChooseInDialog(*window, false, 9124);
    EXPECT_EQ(Calls_, (std::vector<std::string>{"start 9123", "stop", "start 9124", "stop"}));
    EXPECT_FALSE(window->RemoteControl().Enabled());
}

// The window's own server: a script that takes the line offline is seen in the window.
TEST_F(TRemoteControlTest, TheServedApiChangesTheLineAndTheWindowShowsIt)
{
    int port = 0;
    {
        // The dialog needs a definite port number, so the system is asked for a free one by
        // listening on port 0. The inner scope closes the probe before the window's server takes
        // the port.
        const engine::TSocket probe = engine::TSocket::Listen(0, 1, "127.0.0.1");
        port = probe.LocalPort(); // free again once the probe closes
    }
    auto window = NewWindow();
    window->show();
    ChooseInDialog(*window, true, port);
    // Ends the test here if the server did not start, as the calls below need it; the message is
    // the one the dialog showed.
    ASSERT_TRUE(window->RemoteControl().Enabled()) << Error_.toStdString();
    const testsupport::THttpAnswer answer = testsupport::CallControl(port, "PUT", "/line", R"({"offline": true})");
    EXPECT_EQ(answer.Status, 200) << answer.Body;
    auto* offline = Find<QAction>(*window, "mnuOffline");
    // The answer can arrive before the window has shown the change, so events are served until the
    // menu item follows.
    EXPECT_TRUE(testsupport::WaitServingEvents([&] { return offline->isChecked(); }));

    ChooseInDialog(*window, false, port);
    // With the server stopped nothing listens on the port, and the failed connection surfaces as a
    // socket error.
    EXPECT_THROW(testsupport::CallControl(port, "GET", "/line"), engine::ESocketError);
}

TEST_F(TRemoteControlTest, AServerThatCannotStartLeavesTheSettingOffAndSaysWhyWithThePort)
{
    // Stays set for the whole test, so every start below is refused, the one at start-up included.
    Refusal_ = "Address already in use";
    {
        auto window = RecordingWindow();
        window->show();
        ChooseInDialog(*window, true, 9125);
        EXPECT_TRUE(StayedOpen_);
        EXPECT_FALSE(BoxChecked_);
        EXPECT_EQ(Error_, QStringLiteral("The control API cannot be served on port 9125: Address already in use"));
        EXPECT_FALSE(window->RemoteControl().Enabled());

        Find<QAction>(*window, "btnGerman")->trigger();
        ChooseInDialog(*window, true, 9126);
        // Only the sentence around the reason is translated; the reason itself is passed on as the
        // hook gave it.
        EXPECT_EQ(Error_, QStringLiteral("Die Steuerschnittstelle kann auf Port 9126 nicht angeboten werden: Address "
                                         "already in use"));
        // The help names port 9126 although the start on it failed: it follows the port chosen
        // last and not a running server.
        EXPECT_TRUE(Help_.startsWith(QStringLiteral("Die Leitung ist unter http://127.0.0.1:9126/line")))
            << Help_.toStdString();
        // Two starts and no stop: a refused start leaves no server to stop.
        EXPECT_EQ(Calls_, (std::vector<std::string>{"start 9125", "start 9126"}));
        EXPECT_TRUE(Errors_.isEmpty()); // shown in the dialog, not in a box besides
    }
    // Only the switch is forced on. The port is left as the refused attempt stored it, which is
    // why the message at start-up is expected to name 9126.
    QSettings(SettingsFile(), QSettings::IniFormat).setValue(QStringLiteral("RemoteControl/Enabled"), true);

    // At start-up there is no dialog: a box says it, and the setting goes off.
    {
        auto window = RecordingWindow();
        window->show();
        ASSERT_EQ(Errors_.size(), 1);
        EXPECT_TRUE(Errors_[0].second.contains(QStringLiteral("9126"))) << ErrorTexts();
        EXPECT_FALSE(window->RemoteControl().Enabled());
    }
    // Read after the window is gone: the store must say off as well, or the next start would try
    // again and fail again.
    EXPECT_FALSE(
        QSettings(SettingsFile(), QSettings::IniFormat).value(QStringLiteral("RemoteControl/Enabled")).toBool());
}

TEST_F(TRemoteControlTest, EveryNewTextHasItsGermanTwin)
{
    auto window = NewWindow();
    window->show();
    // Run once per language. The order of the list is fixed, so the same position holds the same
    // control in both results and they can be compared by index.
    const auto captions = [&window] {
        QDialog& remote = window->RemoteControl().Dialog();
        ui::TfrmLineConditions& line = window->LineConditions();
        return QStringList{Find<QAction>(*window, "mnuOffline")->text(),
                           Find<QAction>(*window, "mnuRemoteControl")->text(),
                           remote.windowTitle(),
                           Find<QCheckBox>(remote, "cbRemoteControl")->text(),
                           Find<QPushButton>(remote, "btnRemoteControlCancel")->text(),
                           Find<QLabel>(line, "lblLimit")->text(),
                           Find<QSpinBox>(line, "edtLimit")->text()};
    };
    // Texts looked up by name in the window's table, as no control in the list above shows them.
    const QStringList strings = {QStringLiteral("IDS_LineOffline"), QStringLiteral("IDS_LineLimit"),
                                 QStringLiteral("IDS_LineDownload"), QStringLiteral("IDS_RemoteControlHelp"),
                                 QStringLiteral("IDS_RemoteControlFailed")};
    // The window starts in English. Both sets of texts must be taken before the switch, because a
    // lookup gives the text of the current language.
    const QStringList english = captions();
    EXPECT_EQ(english[0], QStringLiteral("&Offline"));
    EXPECT_EQ(english[1], QStringLiteral("&Remote control..."));
    QStringList englishStrings;
    for (const QString& id : strings)
        englishStrings << window->Texts().LookupText(id);

    Find<QAction>(*window, "btnGerman")->trigger();
    const QStringList german = captions();
    EXPECT_EQ(german[1], QStringLiteral("&Fernsteuerung..."));
    // A missing translation would show up as an empty text or as the English one, so both count as
    // a failure. The English text is printed to name the culprit.
    for (qsizetype i = 0; i < german.size(); ++i)
        EXPECT_TRUE(!german[i].isEmpty() && german[i] != english[i]) << english[i].toStdString();
    for (qsizetype i = 0; i < strings.size(); ++i) {
        const QString text = window->Texts().LookupText(strings[i]);
        EXPECT_TRUE(!text.isEmpty() && text != englishStrings[i]) << strings[i].toStdString();
    }
}
