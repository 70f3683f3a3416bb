// The installer's window on Qt's offscreen platform, running real jobs on
// real folders with a real stand-in application.
#include "controls/AnimatedProgressBar.h"
#include "installer/frmNeovane.h"
#include "support/ChildProcess.h"
#include "support/HeldChild.h"
#include "support/QtPrinters.h"
#include "support/ReportPipe.h"
#include "support/TempDir.h"
#include "xmlstore/HandOff.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace installer::test {
namespace {

namespace fs = std::filesystem;
using testsupport::TTempDir;

QString S(const char* text)
{
    return QString::fromUtf8(text);
}

void Put(const fs::path& file, const std::string& content)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

std::string Read(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Answers every message box that opens, remembering its text.
class TBoxAnswerer {
public:
    TBoxAnswerer()
    {
        FTimer.setInterval(5);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                Texts << box->text();
                Icons.push_back(box->icon());
                box->accept();
            }
        });
        FTimer.start();
    }
    QStringList Texts;
    std::vector<QMessageBox::Icon> Icons;

private:
    QTimer FTimer;
};

class InstallerWindow : public ::testing::Test {
protected:
    InstallerWindow()
    {
        fs::create_directories(root);
        fs::copy_file(TARDIGO_TEST_CHILD, app);
        Put(extracted / "Tardigo.txt", "new text");
        Put(extracted / "lang" / "german.txt", "neu");
        Put(root / "neovane.dou", "old list");
        Put(root / "neovane.dou.new", "new list");
    }

    void WriteJob(const std::string& language, const std::string& params = {})
    {
        xmlstore::THandOff job;
        job.ApplicationRootPath = root.string() + "/";
        job.ExtractedPath = extracted.string() + "/";
        job.FileToStart = app.string();
        job.FileCount = 2;
        job.Params = params;
        job.Language = language;
        xmlstore::SaveHandOff(root / "neovane.xml", job);
    }

    template <typename T = QWidget>
    T* Find(const char* name)
    {
        return window->findChild<T*>(S(name));
    }

    TTempDir temp;
    fs::path base = fs::canonical(temp.Path());
    fs::path root = base / "app";
    fs::path extracted = base / "extract";
    fs::path app = root / "Tardigo";
    QPointer<TfrmNeovane> window;
    std::unique_ptr<TfrmNeovane> owner;

    void Open()
    {
        owner = std::make_unique<TfrmNeovane>(root);
        window = owner.get();
        window->show();
    }
};

TEST_F(InstallerWindow, BeforeTheFirstTickOnlyTheBannerAndAnEmptyPanelShow)
{
    WriteJob("english");
    Open();
    EXPECT_EQ(window->Panel(), TInstallerPanel::ipStartUp);
    EXPECT_TRUE(Find("pnlStartUp")->isVisible());
    EXPECT_FALSE(Find("pnlWaiting")->isVisible());
    EXPECT_FALSE(Find("pnlInstall")->isVisible());
    EXPECT_TRUE(Find<QLabel>("lblFileName")->text().isEmpty());
    EXPECT_EQ(window->Timer()->interval(), 1000);
    EXPECT_TRUE(window->Timer()->isActive());
    EXPECT_EQ(window->windowTitle(), S("Online Update"));
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_EQ(window->size(), QSize(382, 141));
    // Centred on the screen.
    const QPoint offCentre = window->frameGeometry().center() - window->screen()->geometry().center();
    EXPECT_LE(offCentre.manhattanLength(), 2);
}

TEST_F(InstallerWindow, RunsTheJobAndShowsTheCleanUpTextOfTheLanguage)
{
    struct Case {
        const char* language;
        const char* cleanUp;
        const char* installing;
    };
    for (const Case& c : {Case{"english", "Deleting temporary files...", "Installing new files."},
                          Case{"ITALIAN", "", "Neue Dateien werden installiert."},
                          Case{"", "Lösche temporäre Dateien...", "Neue Dateien werden installiert."}}) {
        Put(extracted / "Tardigo.txt", "new text");
        Put(root / "neovane.dou.new", "new list");
        testsupport::TReportPipe restarted(base / (std::string("restarted-") + c.language));
        WriteJob(c.language, "report " + restarted.Path().string());
        Open();
        QString installing;
        window->Timer()->setInterval(0);
        ASSERT_TRUE(QTest::qWaitFor([this, &installing] {
            if (window->Panel() == TInstallerPanel::ipInstall)
                installing = Find<QLabel>("Label2")->text();
            return !window->isVisible();
        }));
        EXPECT_EQ(installing, S(c.installing)) << c.language;
        EXPECT_EQ(Find<QLabel>("lblFileName")->text(), S(c.cleanUp)) << c.language;
        EXPECT_EQ(window->ShownPercent(), 100);
        EXPECT_EQ(Read(root / "Tardigo.txt"), "new text");
        EXPECT_EQ(Read(root / "lang" / "german.txt"), "neu");
        EXPECT_EQ(Read(root / "neovane.dou"), "new list");
        EXPECT_FALSE(fs::exists(root / "neovane.xml"));
        EXPECT_FALSE(fs::exists(extracted));
        // The application started again leaves its report.
        EXPECT_NE(restarted.Read().find('\n'), std::string::npos) << c.language;
        owner.reset();
        fs::create_directories(extracted / "lang");
        Put(extracted / "lang" / "german.txt", "neu");
    }
}

TEST_F(InstallerWindow, WaitsForTheApplicationAndEndsItOnRequest)
{
    testsupport::THeldChild running(app, {"hold"});
    running.WaitReady();
    WriteJob("English");
    Open();
    QString waitingText;
    QString buttonText;
    bool barMoving = false;
    // The wait loop serves the queue itself; the click arrives from in there, as a user's would.
    QTimer user;
    user.setInterval(5);
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (window->Panel() != TInstallerPanel::ipWaiting)
            return;
        user.stop();
        waitingText = Find<QLabel>("Label3")->text();
        buttonText = Find<QPushButton>("btnCloseNow")->text();
        barMoving = Find<controls::TAnimatedProgressBar>("AnimatedProgressBar1")->Animate();
        EXPECT_TRUE(fs::exists(root / "neovane.xml")); // nothing installed while it runs
        QTest::mouseClick(Find<QPushButton>("btnCloseNow"), Qt::LeftButton);
    });
    user.start();
    window->Timer()->setInterval(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }));
    EXPECT_EQ(waitingText, S("Wait for the termination of the application to update..."));
    EXPECT_EQ(buttonText, S("Terminate Application now"));
    EXPECT_TRUE(barMoving);
    EXPECT_TRUE(WIFSIGNALED(running.Wait()));
    EXPECT_EQ(Read(root / "Tardigo.txt"), "new text");
    EXPECT_FALSE(fs::exists(root / "neovane.xml"));
}

TEST_F(InstallerWindow, ADamagedHandOffFileShowsTheGermanMessageAndDoesNothing)
{
    Put(root / "neovane.xml", "<?xml version=\"1.0\"?><Sections><Section Name=\"Other\">");
    TBoxAnswerer boxes;
    Open();
    window->Timer()->setInterval(0);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window->isVisible(); }));
    ASSERT_EQ(boxes.Texts.size(), 1);
    EXPECT_EQ(boxes.Texts.front(),
              S("Die Update Informations Datei ist beschädigt. Das Update kann nicht installiert werden."));
    EXPECT_EQ(boxes.Icons.front(), QMessageBox::NoIcon);
    EXPECT_FALSE(fs::exists(root / "Tardigo.txt"));
    EXPECT_TRUE(fs::exists(extracted / "Tardigo.txt"));
    EXPECT_EQ(Read(root / "neovane.dou"), "old list");
}

TEST_F(InstallerWindow, AnUnknownLanguageStopsTheJobOnTheStartUpPanel)
{
    WriteJob("Klingon");
    TBoxAnswerer boxes;
    Open();
    window->Timer()->setInterval(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.Texts.isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes.Texts, QStringList{S("Language name shall be included in LangNames property!")});
    EXPECT_EQ(boxes.Icons.front(), QMessageBox::Critical);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->Panel(), TInstallerPanel::ipStartUp);
    EXPECT_FALSE(window->Timer()->isActive());
    EXPECT_FALSE(fs::exists(root / "Tardigo.txt"));
}

TEST_F(InstallerWindow, TheBarRedrawsOnlyWhenItsWholePercentageChanges)
{
    WriteJob("english");
    Open();
    window->Timer()->stop();
    auto* bar = Find<QProgressBar>("pbProgress");
    QSignalSpy changes(bar, &QProgressBar::valueChanged);
    window->SetProgressMax(1002);
    for (int position = 1; position <= 1002; ++position)
        window->SetProgressPosition(position);
    EXPECT_EQ(changes.count(), 100);
    EXPECT_EQ(window->ShownPercent(), 100);
}

TEST(NeovaneProgram, WithoutAHandOffFileItEndsAtOnceAndShowsNothing)
{
    testsupport::TTempDir folder;
    const std::filesystem::path program = folder / "Neovane";
    std::filesystem::copy_file(NEOVANE_PROGRAM, program);
    // A platform that cannot exist: had the program opened any window, it would fail here.
    const std::string platform = std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "";
    ::setenv("QT_QPA_PLATFORM", "no-such-platform", 1);
    const testsupport::TRunResult result = testsupport::RunProgram(program.string(), {});
    ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    EXPECT_EQ(result.Code, 0);
    EXPECT_EQ(result.Out, "");
    EXPECT_EQ(result.Err, "");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);
}

} // namespace
} // namespace installer::test
