// The wizard with a real update session against a real update server on
// 127.0.0.1, driven by clicks as a user would.
#include "UpdateServer.h"
#include "support/QtPrinters.h"
#include "ui/update/frmNeovane.h"
#include "update/UpdateSession.h"
#include "update/UpdateTestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ui::wizard::test {
namespace {

namespace fs = std::filesystem;
using update::TFinishState;
using updatetest::WriteFile;

// Runs a real update session against a local update server and plays the user with mouse clicks on
// the wizard. The fixture writes a product to serve and an older installed copy into a temporary
// folder, starts the server and points the session at both. Start has to come before Run, which
// executes the session and plays the clicks inside it. A click returns when its step is over, so
// the page it led to can be checked on the next line. Each test ends on the finished page and
// checks what was handed to the installer or left behind.
QString S(const char* text)
{
    return QString::fromUtf8(text);
}

const char* kModulesWithUpdate = R"(<?xml version="1.0" encoding="UTF-8"?>
<product name="Tardigo" version="1.0">
  <module id="1" version="1.0.3.0" state="Release" name="Tardigo" caption="Tardigo program">
    <change description="Faster relay start"/>
    <file name="Tardigo" path="" update="TRUE" fmask="1"/>
  </module>
</product>
)";

// A product on a local update server, an installed copy in a temporary
// folder, a session bound to a wizard and a stand-in main window.
class WizardSession : public ::testing::Test {
protected:
    // Builds everything a test needs, in an order that matters: the product's files are written
    // before the server that offers them starts, and the session gets the server's address only
    // after that.
    void Start(updateserver::TUpdateServerConfig config, const std::string& modules = kModulesWithUpdate,
               const std::string& program = "new program")
    {
        const fs::path product = Temp_.Root / "product";
        WriteFile(product / "modules.xml", modules);
        WriteFile(product / "files" / "Tardigo", program);
        config.ProductDir = product.string();
        config.Verbatim = true; // the module lists say which files are updates
        Server_ = std::make_unique<updateserver::TUpdateServer>(std::move(config));
        Server_->Start();

        // The installed program differs from the served one in its content, so a test can tell
        // whether it was replaced.
        WriteFile(App_ / "Tardigo", "old program");
        WriteFile(App_ / update::InstallerFileName, "old installer");
        Session_.SetProductTitle("Tardigo");
        Session_.Exchange().SetServerUrl(Server_->ServerUrl());
        Session_.Exchange().SetUpdateUser("NV_tardigo");
        Session_.Exchange().SetProductId(30);
        Session_.SetApplicationDir(App_.string());
        Session_.SetFileToStart((App_ / "Tardigo").string());
        Session_.Exchange().SetLanguage("english");
        // Only notes the path of what would be started, so no test launches a real process and
        // Started_ shows whether a handover took place.
        Session_.SetProgramStarter([this](const std::string& installer) { Started_.push_back(installer); });
        // Shown first, because the tests read its visibility afterwards: hidden after a handover,
        // still visible when nothing was handed over.
        Main_.show();
        Wizard_.SetMainWindow(&Main_);
    }

    // Runs the session with the wizard shown; `clicks` plays the user.
    void Run(const std::function<void()>& clicks)
    {
        // The clicks run inside Execute, after the wizard is shown, since a mouse click needs a
        // visible widget to land on.
        Session_.Execute(Wizard_, [&] {
            Wizard_.show();
            clicks();
        });
        // Handles events still pending after the session ended, so that the checks after Run see
        // the windows in their final state.
        QCoreApplication::processEvents();
    }

    QPushButton* Button(const char* name) { return Wizard_.findChild<QPushButton*>(S(name)); }
    void Click(const char* name) { QTest::mouseClick(Button(name), Qt::LeftButton); }
    QString Text(const char* name) { return Wizard_.findChild<QLabel*>(S(name))->text(); }
    QString PageName() { return Wizard_.findChild<QStackedWidget*>(S("PageControl"))->currentWidget()->objectName(); }
    bool FrameShown() { return Wizard_.findChild<QWidget*>(S("Shape"))->isVisible(); }

    // Expects a finished page that leaves nothing behind when Finish is pressed.
    void ExpectNothingHandedOver()
    {
        // Call this on the finished page and last, as it presses Finish itself and so closes the
        // wizard.
        EXPECT_FALSE(Button("btnNext")->isEnabled());
        EXPECT_TRUE(Button("btnClose")->isDefault());
        Click("btnClose");
        EXPECT_FALSE(Wizard_.isVisible());
        EXPECT_FALSE(fs::exists(App_ / "neovane.dou.new"));
        EXPECT_FALSE(fs::exists(App_ / "neovane.xml"));
        EXPECT_TRUE(Started_.empty());
        EXPECT_TRUE(Main_.isVisible());
    }

    updatetest::TTempFolder Temp_;
    // Initialised from Temp_, so it must stay declared after it. Members go in reverse order, so
    // the server is also gone before the folder it serves from is removed.
    fs::path App_ = Temp_.Root / "app";
    std::unique_ptr<updateserver::TUpdateServer> Server_;
    update::TUpdateSession Session_;
    QWidget Main_;
    TfrmNeovane Wizard_;
    std::vector<std::string> Started_;
};

TEST_F(WizardSession, NextNextFinishHandsTheUpdateToTheInstaller)
{
    Start({});
    Run([this] {
        EXPECT_EQ(PageName(), S("tabWelcome"));
        Click("btnNext");
        EXPECT_EQ(PageName(), S("tabShowUpdates"));
        EXPECT_TRUE(Button("btnShowDetails")->isEnabled());
        EXPECT_EQ(Wizard_.ModuleImageIndex(0), 1);
        Click("btnNext");
        EXPECT_EQ(PageName(), S("tabFinished"));
        EXPECT_EQ(Text("lblFinished"), S("The Online Update has finished. Click Finish to restart Tardigo."));
        EXPECT_FALSE(FrameShown());
        // The list is already in place while the finished page waits. ExpectNothingHandedOver
        // requires the same file to be absent in the other endings.
        EXPECT_TRUE(fs::exists(App_ / "neovane.xml"));
        Click("btnClose");
    });
    EXPECT_FALSE(Wizard_.isVisible());
    EXPECT_TRUE(fs::exists(App_ / "neovane.dou.new"));
    // Exactly one start, and of the installer in the application's folder, not of the program
    // itself.
    EXPECT_EQ(Started_, std::vector{(App_ / update::InstallerFileName).string()});
    EXPECT_FALSE(Main_.isVisible());
}

TEST_F(WizardSession, AnUnreachableServerEndsInTheErrorFinishWithTheRedFrame)
{
    Start({});
    // Taken while the server still runs, so the session gets an address that was valid a moment
    // ago and where nothing listens any more.
    const std::string gone = Server_->ServerUrl();
    Server_->Stop();
    Session_.Exchange().SetServerUrl(gone);
    Run([this] {
        Click("btnNext");
        EXPECT_EQ(PageName(), S("tabFinished"));
        EXPECT_EQ(Wizard_.FinishState(), TFinishState::fsError);
        EXPECT_TRUE(Text("lblFinished").startsWith(S("In the Online Update occured an error.")));
        // The fixed text ends in an empty error section. Being longer than that shows that the
        // cause of the failure was added to it.
        EXPECT_GT(Text("lblFinished").size(), S("In the Online Update occured an error. Check your internet "
                                                "connection.\n\n\nError:\n\n")
                                                  .size());
        EXPECT_TRUE(FrameShown());
        ExpectNothingHandedOver();
    });
}

TEST_F(WizardSession, NothingNewEndsWithTheNoUpdatesText)
{
    Start({}, updatetest::ModulesWithoutUpdate);
    Run([this] {
        Click("btnNext");
        EXPECT_EQ(PageName(), S("tabFinished"));
        EXPECT_EQ(Text("lblFinished"), S("The Online Update has finished. No new updates are available."));
        EXPECT_FALSE(FrameShown());
        // With no module to update there are no details to show, unlike in the test with an
        // update, where this button is enabled.
        EXPECT_FALSE(Button("btnShowDetails")->isEnabled());
        ExpectNothingHandedOver();
    });
}

TEST_F(WizardSession, CancelDuringASlowDownloadEndsInTheAbortFinishWithNoArchiveLeft)
{
    updateserver::TUpdateServerConfig config;
    // 256 KB at 4096 bytes a second take 64 seconds, ample time to cancel. The program is random
    // bytes because those hardly compress; a repetitive one would shrink to a small archive and
    // could arrive before the cancel.
    config.Rate = "4096"; // bytes per second: the download takes about a minute
    Start(config, kModulesWithUpdate, updatetest::RandomBytes(256 * 1024));
    // Cancel as soon as the download page shows bytes arriving.
    QTimer watch;
    // The second click on Next does not return while the download runs, so the cancel has to come
    // from a timer that fires in the meantime.
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, &Wizard_, [this, &watch] {
        if (Wizard_.PanelState() == TfrmNeovane::psDownload && Text("lblSizeDownloaded") != S("0")) {
            // Stopped before the click, so that a later tick cannot press Cancel a second time.
            watch.stop();
            EXPECT_FALSE(Button("btnClose")->isEnabled());
            Click("btnAbort");
        }
    });
    Run([this, &watch] {
        Click("btnNext");
        watch.start();
        // Returns only once the timer's cancel has ended the download, hence the finished page
        // right after it.
        Click("btnNext");
        EXPECT_EQ(PageName(), S("tabFinished"));
        // An error shows the frame as well, so the state and the text are what tell a cancel from
        // a failure.
        EXPECT_EQ(Wizard_.FinishState(), TFinishState::fsAbort);
        EXPECT_EQ(Text("lblFinished"), S("The Online Update has cancel. Click Finish to close the Online Update."));
        EXPECT_TRUE(FrameShown());
        // The session's own archive is checked by its path, the rest of the temporary folder by
        // name. A name of 32 hex digits with an ending gives position 32 and one of digits alone
        // gives npos, so both count as left behind.
        EXPECT_FALSE(fs::exists(Session_.ArchiveFile()));
        // Nothing named by 32 hex digits (the archive, an unpacked folder) is left.
        for (const std::string& name : Temp_.TmpEntries())
            EXPECT_FALSE(name.size() >= 32 && name.find_first_not_of("0123456789ABCDEF") >= 32) << name;
        ExpectNothingHandedOver();
    });
}

TEST_F(WizardSession, ADamagedArchiveEndsInTheErrorFinishAndStartsNothing)
{
    updateserver::TUpdateServerConfig config;
    // Sent in place of a real archive: the download itself succeeds and the failure comes when its
    // content is used.
    config.ArchiveBytes = "this is not a tar.gz archive";
    Start(config);
    Run([this] {
        Click("btnNext");
        Click("btnNext");
        EXPECT_EQ(PageName(), S("tabFinished"));
        EXPECT_EQ(Wizard_.FinishState(), TFinishState::fsError);
        EXPECT_TRUE(FrameShown());
        ExpectNothingHandedOver();
    });
    // The installed program must still hold the text Start wrote, so the failed update changed
    // nothing in it.
    EXPECT_EQ(updatetest::ReadFile(App_ / "Tardigo"), "old program");
}

} // namespace
} // namespace ui::wizard::test
