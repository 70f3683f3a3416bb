// The main window's "Online Update..." command: a session over the wizard,
// against a local update server named in the settings store.
#include "UpdateServer.h"
#include "support/MainWindowFixture.h"
#include "support/QtPrinters.h"
#include "ui/main/Main.h"
#include "ui/update/frmNeovane.h"
#include "update/UpdateTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace ui::test {
namespace {

QString S(const char* text)
{
    return QString::fromUtf8(text);
}

// Gives each test a running local server and a shown main window whose settings store already
// names that server. The tests then start the command through RunCommand and act as the user
// inside it.
class OnlineUpdate : public testsupport::TMainWindowFixture {
protected:
    OnlineUpdate()
    {
        updatetest::WriteFile(Temp_.Root / "product" / "modules.xml", updatetest::ModulesWithoutUpdate);
        updateserver::TUpdateServerConfig config;
        config.ProductDir = (Temp_.Root / "product").string();
        config.Verbatim = true; // the module list says there is no update
        Server_ = std::make_unique<updateserver::TUpdateServer>(config);
        Server_->Start();
        // The temporary QSettings object is gone at the end of the statement, and its destructor
        // writes the file, so the address is on disk before the window is made.
        QSettings(SettingsFile(), QSettings::IniFormat)
            .setValue(S("Update/ServerUrl"), QString::fromStdString(Server_->ServerUrl()));
        Window_ = NewWindow();
        Window_->show();
    }

    // Runs the command; `user` plays the user once the wizard is up.
    void RunCommand(const std::function<void(wizard::TfrmNeovane&)>& user)
    {
        // Triggering the action does not return until the modal wizard has closed, so the user's
        // part has to come from a timer that fires inside the wizard's own event loop.
        bool seen = false;
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* wizard = qobject_cast<wizard::TfrmNeovane*>(QApplication::activeModalWidget());
            if (wizard == nullptr || seen)
                return;
            // Set before the call: the user's clicks can serve events, and the timer, still firing
            // every 5 ms, would otherwise start the user a second time.
            seen = true;
            user(*wizard);
        });
        watch.start();
        Window_->findChild<QAction*>(S("mnuNeovane"))->trigger();
        // Catches a command that returned without ever showing the wizard, in which case none of
        // the checks in `user` would have run.
        EXPECT_TRUE(seen);
    }

    static void Click(wizard::TfrmNeovane& wizard, const char* button)
    {
        QTest::mouseClick(wizard.findChild<QPushButton*>(S(button)), Qt::LeftButton);
    }
    static QString Text(wizard::TfrmNeovane& wizard, const char* label)
    {
        return wizard.findChild<QLabel*>(S(label))->text();
    }

    // Members are destroyed in reverse order: the window first, then the server it talks to, then
    // the folder the server reads from.
    updatetest::TTempFolder Temp_;
    std::unique_ptr<updateserver::TUpdateServer> Server_;
    std::unique_ptr<TformMain> Window_;
};

TEST_F(OnlineUpdate, SearchesTheStoredServerInTheWindowsLanguage)
{
    struct Case {
        const char* menu;
        const char* title;
        const char* finished;
    };
    for (const Case& c : {Case{"btnEnglish", "Online Update for Tardigo",
                               "The Online Update has finished. No new updates are available."},
                          Case{"btnGerman", "Online Update für Tardigo",
                               "Das Online Update ist abgeschlossen. Es sind keine neuen Updates verfügbar."}}) {
        // Switches the main window's language; the wizard opened next must come up in it. Both
        // rounds use the same window, so the second also covers a repeated session.
        Window_->findChild<QAction*>(S(c.menu))->trigger();
        RunCommand([&](wizard::TfrmNeovane& wizard) {
            EXPECT_EQ(Text(wizard, "lblTitle"), S(c.title));
            Click(wizard, "btnNext");
            // Read straight after the click without waiting: by the time the click returns, the
            // search is over and the last page is up.
            EXPECT_EQ(Text(wizard, "lblFinished"), S(c.finished));
            Click(wizard, "btnClose");
        });
        EXPECT_TRUE(Window_->isVisible());
    }
    EXPECT_TRUE(Errors_.isEmpty());
    const auto paths = Server_->Log().Paths;
    // Stops the test here if there was no request, since front() on an empty list is undefined.
    ASSERT_FALSE(paths.empty());
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the path begins with this text.
    EXPECT_EQ(paths.front().rfind("/update/list", 0), 0u);
}

TEST_F(OnlineUpdate, ClosingWithoutFinishAfterADownloadLeavesNothingForTheInstaller)
{
    // Replaces the list written by the constructor while the server is already running, so that
    // this session finds something to download.
    updatetest::WriteFile(Temp_.Root / "product" / "modules.xml", updatetest::Fixture("modules.xml"));
    updatetest::WriteFile(Temp_.Root / "product" / "files" / "Tardigo", updatetest::RandomBytes(3000));
    // The file lies beside the test program and not in the temporary folder, so one from an
    // earlier run could still be there. It is removed first so that the checks speak of this run
    // alone.
    const std::filesystem::path handOff =
        std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "neovane.xml";
    std::filesystem::remove(handOff);
    RunCommand([&](wizard::TfrmNeovane& wizard) {
        Click(wizard, "btnNext"); // the search, then the module list
        Click(wizard, "btnNext"); // the download and the extraction
        // These checks show that the download succeeded and left files behind. Without them, the
        // empty folder at the end could just mean that nothing had been fetched.
        EXPECT_EQ(wizard.FinishState(), update::TFinishState::fsSuccess);
        EXPECT_TRUE(std::filesystem::exists(handOff));
        EXPECT_FALSE(Temp_.TmpEntries().empty());
        QTest::keyClick(&wizard, Qt::Key_Escape);
    });
    EXPECT_FALSE(std::filesystem::exists(handOff));
    // Nothing is left in the temporary folder (the window's settings are in a folder made before it).
    EXPECT_EQ(Temp_.TmpEntries(), std::vector<std::string>{});
    EXPECT_TRUE(Window_->isVisible());
    EXPECT_TRUE(Errors_.isEmpty()) << ErrorTexts();
}

TEST_F(OnlineUpdate, FinishOnTheWelcomePageAsksTheServerNothing)
{
    // The wizard opens and is finished without a click on Next, so an empty log also shows that
    // opening it sends no request.
    RunCommand([](wizard::TfrmNeovane& wizard) { Click(wizard, "btnClose"); });
    EXPECT_TRUE(Server_->Log().Paths.empty());
    EXPECT_TRUE(Window_->isVisible());
}

} // namespace
} // namespace ui::test
