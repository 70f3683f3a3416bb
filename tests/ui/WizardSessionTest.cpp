// The wizard with a real update session against a real update server on
// 127.0.0.1, driven by clicks as a user would.
#include "UpdateServer.h"
#include "support/QtPrinters.h"
#include "ui/frmNeovane.h"
#include "update/Neovane.h"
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
    void Start(updateserver::TUpdateServerConfig config, const std::string& modules = kModulesWithUpdate,
               const std::string& program = "new program")
    {
        const fs::path product = temp.Root / "product";
        WriteFile(product / "modules.xml", modules);
        WriteFile(product / "files" / "Tardigo", program);
        config.ProductDir = product.string();
        config.Verbatim = true; // the module lists say which files are updates
        server = std::make_unique<updateserver::TUpdateServer>(std::move(config));
        server->Start();

        WriteFile(app / "Tardigo", "old program");
        WriteFile(app / update::InstallerFileName, "old installer");
        session.SetProductTitle("Tardigo");
        session.SetServerUrl(server->ServerUrl());
        session.SetUpdateUser("NV_tardigo");
        session.SetProductId(30);
        session.SetApplicationDir(app.string());
        session.SetFileToStart((app / "Tardigo").string());
        session.SetLanguage("english");
        session.SetProgramStarter([this](const std::string& installer) { started.push_back(installer); });
        main.show();
        wizard.SetMainWindow(&main);
    }

    // Runs the session with the wizard shown; `clicks` plays the user.
    void Run(const std::function<void()>& clicks)
    {
        session.Execute(wizard, [&] {
            wizard.show();
            clicks();
        });
        QCoreApplication::processEvents();
    }

    QPushButton* Button(const char* name) { return wizard.findChild<QPushButton*>(S(name)); }
    void Click(const char* name) { QTest::mouseClick(Button(name), Qt::LeftButton); }
    QString Text(const char* name) { return wizard.findChild<QLabel*>(S(name))->text(); }
    QString PageName() { return wizard.findChild<QStackedWidget*>(S("PageControl"))->currentWidget()->objectName(); }
    bool FrameShown() { return wizard.findChild<QWidget*>(S("Shape"))->isVisible(); }

    // Expects a finished page that leaves nothing behind when Finish is pressed.
    void ExpectNothingHandedOver()
    {
        EXPECT_FALSE(Button("btnNext")->isEnabled());
        EXPECT_TRUE(Button("btnClose")->isDefault());
        Click("btnClose");
        EXPECT_FALSE(wizard.isVisible());
        EXPECT_FALSE(fs::exists(app / "neovane.dou.new"));
        EXPECT_FALSE(fs::exists(app / "neovane.xml"));
        EXPECT_TRUE(started.empty());
        EXPECT_TRUE(main.isVisible());
    }

    updatetest::TTempFolder temp;
    fs::path app = temp.Root / "app";
    std::unique_ptr<updateserver::TUpdateServer> server;
    update::TNeovane session;
    QWidget main;
    TfrmNeovane wizard;
    std::vector<std::string> started;
};

TEST_F(WizardSession, NextNextFinishHandsTheUpdateToTheInstaller)
{
    Start({});
    Run([this] {
        EXPECT_EQ(PageName(), S("tabWelcome"));
        Click("btnNext");
        EXPECT_EQ(PageName(), S("tabShowUpdates"));
        EXPECT_TRUE(Button("btnShowDetails")->isEnabled());
        EXPECT_EQ(wizard.ModuleImageIndex(0), 1);
        Click("btnNext");
        EXPECT_EQ(PageName(), S("tabFinished"));
        EXPECT_EQ(Text("lblFinished"), S("The Online Update has finished. Click Finish to restart Tardigo."));
        EXPECT_FALSE(FrameShown());
        EXPECT_TRUE(fs::exists(app / "neovane.xml"));
        Click("btnClose");
    });
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_TRUE(fs::exists(app / "neovane.dou.new"));
    EXPECT_EQ(started, std::vector{(app / update::InstallerFileName).string()});
    EXPECT_FALSE(main.isVisible());
}

TEST_F(WizardSession, AnUnreachableServerEndsInTheErrorFinishWithTheRedFrame)
{
    Start({});
    const std::string gone = server->ServerUrl();
    server->Stop();
    session.SetServerUrl(gone);
    Run([this] {
        Click("btnNext");
        EXPECT_EQ(PageName(), S("tabFinished"));
        EXPECT_EQ(wizard.FinishState(), TFinishState::fsError);
        EXPECT_TRUE(Text("lblFinished").startsWith(S("In the Online Update occured an error.")));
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
        EXPECT_FALSE(Button("btnShowDetails")->isEnabled());
        ExpectNothingHandedOver();
    });
}

TEST_F(WizardSession, CancelDuringASlowDownloadEndsInTheAbortFinishWithNoArchiveLeft)
{
    updateserver::TUpdateServerConfig config;
    config.Rate = "4096"; // bytes per second: the download takes about a minute
    Start(config, kModulesWithUpdate, updatetest::RandomBytes(256 * 1024));
    // Cancel as soon as the download page shows bytes arriving.
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, &wizard, [this, &watch] {
        if (wizard.PanelState() == TfrmNeovane::psDownload && Text("lblSizeDownloaded") != S("0")) {
            watch.stop();
            EXPECT_FALSE(Button("btnClose")->isEnabled());
            Click("btnAbort");
        }
    });
    Run([this, &watch] {
        Click("btnNext");
        watch.start();
        Click("btnNext");
        EXPECT_EQ(PageName(), S("tabFinished"));
        EXPECT_EQ(wizard.FinishState(), TFinishState::fsAbort);
        EXPECT_EQ(Text("lblFinished"), S("The Online Update has cancel. Click Finish to close the Online Update."));
        EXPECT_TRUE(FrameShown());
        EXPECT_FALSE(fs::exists(session.ArchiveFile()));
        // Nothing named by 32 hex digits (the archive, an unpacked folder) is left.
        for (const std::string& name : temp.TmpEntries())
            EXPECT_FALSE(name.size() >= 32 && name.find_first_not_of("0123456789ABCDEF") >= 32) << name;
        ExpectNothingHandedOver();
    });
}

TEST_F(WizardSession, ADamagedArchiveEndsInTheErrorFinishAndStartsNothing)
{
    updateserver::TUpdateServerConfig config;
    config.ArchiveBytes = "this is not a tar.gz archive";
    Start(config);
    Run([this] {
        Click("btnNext");
        Click("btnNext");
        EXPECT_EQ(PageName(), S("tabFinished"));
        EXPECT_EQ(wizard.FinishState(), TFinishState::fsError);
        EXPECT_TRUE(FrameShown());
        ExpectNothingHandedOver();
    });
    EXPECT_EQ(updatetest::ReadFile(app / "Tardigo"), "old program");
}

} // namespace
} // namespace ui::wizard::test
