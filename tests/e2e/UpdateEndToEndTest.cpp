// The whole update with real programs: a copy of Tardigo runs from a
// temporary folder, the wizard in this process downloads and unpacks the
// update from the local update server, and the real Neovane installs it once
// that copy has ended and starts the new program, which leaves a marker.
#include "UpdateServer.h"
#include "support/ChildProcess.h"
#include "support/QtPrinters.h"
#include "support/ReportPipe.h"
#include "ui/update/frmNeovane.h"
#include "update/Neovane.h"
#include "update/UpdateSession.h"
#include "update/UpdateTestSupport.h"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace e2e::test {
namespace {

namespace fs = std::filesystem;
using updatetest::ReadFile;
using updatetest::WriteFile;

const char* kModules = R"(<?xml version="1.0" encoding="UTF-8"?>
<product name="Tardigo" version="1.0">
  <module id="1" version="1.0.3.0" state="Release" name="Tardigo" caption="Tardigo program">
    <change description="Faster relay start"/>
    <file name="Tardigo" path="" update="TRUE" fmask="1"/>
    <file name="readme.txt" path="docs/" update="TRUE" fmask="1"/>
  </module>
</product>
)";

// The new program of the update: it only tells that it was started.
const char* kNewProgram = "#!/bin/sh\necho restarted > \"$(dirname \"$0\")/restarted\"\n";

// Points HOME at a folder of the test while it runs, so the copy of Tardigo
// keeps its settings there.
class THome {
public:
    explicit THome(const fs::path& home)
    {
        if (const char* old = std::getenv("HOME"))
            FOld_ = old;
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
    }
    ~THome() { ::setenv("HOME", FOld_.c_str(), 1); }
    THome(const THome&) = delete;
    THome& operator=(const THome&) = delete;

private:
    std::string FOld_;
};

void Click(QWidget& window, const char* button)
{
    QTest::mouseClick(window.findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
}

TEST(UpdateEndToEnd, TheInstallerWaitsForTardigoInstallsAndStartsTheNewProgram)
{
    updatetest::TTempFolder temp;
    THome home(temp.Root / "home");
    const fs::path app = fs::canonical(temp.Root) / "app";
    const fs::path product = temp.Root / "product";
    fs::create_directories(app);
    fs::copy_file(TARDIGO_PROGRAM, app / "Tardigo");
    fs::copy_file(NEOVANE_PROGRAM, app / update::InstallerFileName);
    WriteFile(product / "modules.xml", kModules);
    WriteFile(product / "files" / "Tardigo", kNewProgram);
    fs::permissions(product / "files" / "Tardigo",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    WriteFile(product / "files" / "docs" / "readme.txt", "new readme");
    testsupport::TReportPipe restarted(app / "restarted");

    updateserver::TUpdateServerConfig config;
    config.ProductDir = product.string();
    updateserver::TUpdateServer server(config);
    server.Start();

    // The installed copy of Tardigo, running as the installer will find it.
    testsupport::TChildProcess tardigo((app / "Tardigo").string(), {});

    update::TNeovane session;
    session.SetProductTitle("Tardigo");
    session.SetServerUrl(server.ServerUrl());
    session.SetUpdateUser("NV_tardigo");
    session.SetProductId(30);
    session.SetApplicationDir(app.string());
    session.SetFileToStart((app / "Tardigo").string());
    session.SetLanguage("english");
    ui::wizard::TfrmNeovane wizard;
    session.Execute(wizard, [&] {
        wizard.show();
        Click(wizard, "btnNext");
        Click(wizard, "btnNext");
        EXPECT_EQ(wizard.FinishState(), update::TFinishState::fsSuccess);
        EXPECT_TRUE(fs::exists(app / "neovane.xml"));
        Click(wizard, "btnClose");
    });
    EXPECT_TRUE(fs::exists(app / "neovane.dou.new"));

    // The installer started and waits: the old program is still in place.
    EXPECT_EQ(ReadFile(app / "Tardigo"), ReadFile(TARDIGO_PROGRAM));
    // What closing its main window does in Tardigo's own process.
    tardigo.Signal(SIGTERM);
    EXPECT_EQ(tardigo.Wait(), 0);

    EXPECT_EQ(restarted.Read(), "restarted\n");
    EXPECT_EQ(ReadFile(app / "Tardigo"), kNewProgram);
    EXPECT_EQ(ReadFile(app / "docs" / "readme.txt"), "new readme");
    EXPECT_FALSE(fs::exists(app / "neovane.xml"));
    EXPECT_FALSE(fs::exists(app / "neovane.dou.new"));
    EXPECT_NE(ReadFile(app / "neovane.dou").find("1.0.3.0"), std::string::npos);
    // The archive and the unpacked folder, both named by 32 hex digits, are gone.
    for (const std::string& name : temp.TmpEntries())
        EXPECT_FALSE(name.size() >= 32 && name.find_first_not_of("0123456789ABCDEF") >= 32) << name;
}

} // namespace
} // namespace e2e::test
