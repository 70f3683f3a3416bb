// The installer's window on Qt's offscreen platform, running real jobs on
// real folders with a real stand-in application.
#include "CommandGroup.h"
#include "controls/AnimatedProgressBar.h"
#include "installer/InstallLock.h"
#include "installer/frmNeovane.h"
#include "support/ChildProcess.h"
#include "support/Files.h"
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

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

namespace installer::test {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TTempDir;
using testsupport::WriteFile;

// How long a wait for the window may take before the test fails: a hang guard, far beyond a loaded machine's
// install, since each wait ends as soon as what it waits for happens.
constexpr int HangGuardMs = 30000;

// Decodes the literal as UTF-8, so expected texts with umlauts compare equal to the window's
// labels.
QString S(const char* text)
{
    return QString::fromUtf8(text);
}

// Answers every message box that opens, remembering its text.
class TBoxAnswerer {
public:
    // A modal message box blocks its caller in a nested event loop, but timers still fire there,
    // so this poll every 5 ms can read and close the box while the test waits. It has to exist
    // before the job runs, or the wait would never get past the first box. A tick that finds no
    // modal message box does nothing.
    TBoxAnswerer()
    {
        FTimer_.setInterval(5);
        QObject::connect(&FTimer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                Texts << box->text();
                Icons.push_back(box->icon());
                box->accept();
            }
        });
        FTimer_.start();
    }
    QStringList Texts;
    std::vector<QMessageBox::Icon> Icons;

private:
    QTimer FTimer_;
};

class InstallerWindow : public ::testing::Test {
protected:
    // The member initialisers have already run, so Temp_ itself lies in the original temporary
    // folder. The old value is copied into a string because setenv may invalidate the pointer that
    // getenv returned.
    InstallerWindow()
    {
        // The extraction folder lies where the program makes it.
        if (const char* old = std::getenv("TMPDIR"))
            OldTmpDir_ = old;
        ::setenv("TMPDIR", Base_.c_str(), 1);
        fs::create_directories(Root_);
        fs::copy_file(TARDIGO_TEST_CHILD, App_);
        WriteFile(Extracted_ / "Tardigo.txt", "new text");
        WriteFile(Extracted_ / "lang" / "german.txt", "neu");
        WriteFile(Root_ / "neovane.dou", "old list");
        WriteFile(Root_ / "neovane.dou.new", "new list");
    }

    // Puts the job into the folder the window is opened on. FileCount 2 matches the files the
    // constructor extracts, Tardigo.txt and lang/german.txt, so adding another means changing it
    // too.
    void WriteJob(const std::string& language, const std::string& params = {})
    {
        xmlstore::THandOff job;
        job.ApplicationRootPath = Root_.string() + "/";
        job.ExtractedPath = Extracted_.string() + "/";
        job.FileToStart = App_.string();
        job.FileCount = 2;
        job.Params = params;
        job.Language = language;
        xmlstore::SaveHandOff(Root_ / "neovane.xml", job);
    }

    ~InstallerWindow() override
    {
        // An empty string covers a variable that was unset as well as one that was empty; both end
        // up unset.
        if (OldTmpDir_.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", OldTmpDir_.c_str(), 1);
    }

    // Matches object name and type together and gives null if either differs. Callers dereference
    // the result directly, so both must agree with the window's widgets.
    template <typename T = QWidget>
    T* Find(const char* name)
    {
        return Window_->findChild<T*>(S(name));
    }

    // The order of these members matters: Base_ needs the folder that Temp_ made, and the other
    // paths build on Base_. Destruction runs backwards, so Owner_ deletes the window while the
    // folders still exist, and Window_ turns null by itself.
    TTempDir Temp_;
    std::string OldTmpDir_;
    fs::path Base_ = fs::canonical(Temp_.Path());
    fs::path Root_ = Base_ / "app";
    fs::path Extracted_ = Base_ / "0123456789ABCDEF0123456789ABCDEF";
    fs::path App_ = Root_ / "Tardigo";
    QPointer<TfrmNeovane> Window_;
    std::unique_ptr<TfrmNeovane> Owner_;

    // The window's timer needs a running event loop, so after this call a test can still inspect
    // the start state or shorten the interval.
    void Open()
    {
        Owner_ = std::make_unique<TfrmNeovane>(Root_);
        Window_ = Owner_.get();
        Window_->show();
    }
};

TEST_F(InstallerWindow, BeforeTheFirstTickOnlyTheBannerAndAnEmptyPanelShow)
{
    WriteJob("english");
    Open();
    EXPECT_EQ(Window_->Panel(), TInstallerPanel::ipStartUp);
    EXPECT_TRUE(Find("pnlStartUp")->isVisible());
    EXPECT_FALSE(Find("pnlWaiting")->isVisible());
    EXPECT_FALSE(Find("pnlInstall")->isVisible());
    EXPECT_TRUE(Find<QLabel>("lblFileName")->text().isEmpty());
    EXPECT_EQ(Window_->Timer()->interval(), 1000);
    EXPECT_TRUE(Window_->Timer()->isActive());
    EXPECT_EQ(Window_->windowTitle(), S("Online Update"));
    const Qt::WindowFlags flags = Window_->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_EQ(Window_->size(), QSize(382, 141));
    // Centred on the screen.
    const QPoint offCentre = Window_->frameGeometry().center() - Window_->screen()->geometry().center();
    // The horizontal and vertical offsets are added, so one pixel of rounding on each axis passes.
    // QRect::center() rounds for even sizes: a width of 382 starting at 0 has its centre at 190,
    // not 190.5.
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
        WriteFile(Extracted_ / "Tardigo.txt", "new text");
        WriteFile(Root_ / "neovane.dou.new", "new list");
        testsupport::TReportPipe restarted(Base_ / (std::string("restarted-") + c.language));
        WriteJob(c.language, "report " + restarted.Path().string());
        Open();
        QString installing;
        Window_->Timer()->setInterval(0);
        ASSERT_TRUE(QTest::qWaitFor(
            [this, &installing] {
                if (Window_->Panel() == TInstallerPanel::ipInstall)
                    installing = Find<QLabel>("Label2")->text();
                return !Window_->isVisible();
            },
            HangGuardMs));
        EXPECT_EQ(installing, S(c.installing)) << c.language;
        EXPECT_EQ(Find<QLabel>("lblFileName")->text(), S(c.cleanUp)) << c.language;
        EXPECT_EQ(Window_->ShownPercent(), 100);
        EXPECT_EQ(ReadFile(Root_ / "Tardigo.txt"), "new text");
        EXPECT_EQ(ReadFile(Root_ / "lang" / "german.txt"), "neu");
        EXPECT_EQ(ReadFile(Root_ / "neovane.dou"), "new list");
        EXPECT_FALSE(fs::exists(Root_ / "neovane.xml"));
        EXPECT_FALSE(fs::exists(Extracted_));
        // The application started again leaves its report.
        EXPECT_NE(restarted.Read().find('\n'), std::string::npos) << c.language;
        Owner_.reset();
        fs::create_directories(Extracted_ / "lang");
        WriteFile(Extracted_ / "lang" / "german.txt", "neu");
    }
}

TEST_F(InstallerWindow, WaitsForTheApplicationAndEndsItOnRequest)
{
    testsupport::THeldChild running(App_, {"hold"});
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
        if (Window_->Panel() != TInstallerPanel::ipWaiting)
            return;
        user.stop();
        waitingText = Find<QLabel>("Label3")->text();
        buttonText = Find<QPushButton>("btnCloseNow")->text();
        barMoving = Find<controls::TAnimatedProgressBar>("AnimatedProgressBar1")->Animate();
        EXPECT_TRUE(fs::exists(Root_ / "neovane.xml")); // nothing installed while it runs
        QTest::mouseClick(Find<QPushButton>("btnCloseNow"), Qt::LeftButton);
    });
    user.start();
    Window_->Timer()->setInterval(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Window_->isVisible(); }, HangGuardMs));
    EXPECT_EQ(waitingText, S("Wait for the termination of the application to update..."));
    EXPECT_EQ(buttonText, S("Terminate Application now"));
    EXPECT_TRUE(barMoving);
    EXPECT_TRUE(WIFSIGNALED(running.Wait()));
    EXPECT_EQ(ReadFile(Root_ / "Tardigo.txt"), "new text");
    EXPECT_FALSE(fs::exists(Root_ / "neovane.xml"));
}

TEST_F(InstallerWindow, ADamagedHandOffFileShowsTheGermanMessageAndDoesNothing)
{
    WriteFile(Root_ / "neovane.xml", R"(<?xml version="1.0"?><Sections><Section Name="Other">)");
    TBoxAnswerer boxes;
    Open();
    Window_->Timer()->setInterval(0);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !Window_->isVisible(); }, HangGuardMs));
    ASSERT_EQ(boxes.Texts.size(), 1);
    EXPECT_EQ(boxes.Texts.front(),
              S("Die Update Informations Datei ist beschädigt. Das Update kann nicht installiert werden."));
    EXPECT_EQ(boxes.Icons.front(), QMessageBox::NoIcon);
    EXPECT_FALSE(fs::exists(Root_ / "Tardigo.txt"));
    EXPECT_TRUE(fs::exists(Extracted_ / "Tardigo.txt"));
    EXPECT_EQ(ReadFile(Root_ / "neovane.dou"), "old list");
}

TEST_F(InstallerWindow, AnUnknownLanguageStopsTheJobOnTheStartUpPanel)
{
    WriteJob("Klingon");
    TBoxAnswerer boxes;
    Open();
    Window_->Timer()->setInterval(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.Texts.isEmpty(); }, HangGuardMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes.Texts, QStringList{S("Language name shall be included in LangNames property!")});
    EXPECT_EQ(boxes.Icons.front(), QMessageBox::Critical);
    EXPECT_TRUE(Window_->isVisible());
    EXPECT_EQ(Window_->Panel(), TInstallerPanel::ipStartUp);
    EXPECT_FALSE(Window_->Timer()->isActive());
    EXPECT_FALSE(fs::exists(Root_ / "Tardigo.txt"));
    // Stopped, the window closes like any other.
    EXPECT_TRUE(Window_->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(Window_->close());
    EXPECT_FALSE(Window_->isVisible());
}

TEST_F(InstallerWindow, AFailedCopyNamesTheFileAndTheWindowCanBeClosed)
{
    WriteJob("english");
    fs::create_directories(Root_ / "Tardigo.txt" / "in the way");
    TBoxAnswerer boxes;
    Open();
    EXPECT_FALSE(Window_->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    Window_->Timer()->setInterval(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.Texts.isEmpty(); }, HangGuardMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes.Texts.front(), S("Systemfehler.  Code: 21.\nIs a directory\n") +
                                       QString::fromStdString((Root_ / "Tardigo.txt").string()));
    EXPECT_TRUE(Window_->isVisible());
    EXPECT_TRUE(Window_->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(Window_->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(Window_->close());
    EXPECT_FALSE(Window_->isVisible());
    // The job stays for another try, the installation as it was.
    EXPECT_TRUE(fs::exists(Root_ / "neovane.xml"));
    EXPECT_TRUE(fs::exists(Extracted_ / "Tardigo.txt"));
    EXPECT_FALSE(fs::exists(Root_ / "lang"));
    EXPECT_EQ(ReadFile(Root_ / "neovane.dou"), "old list");
}

TEST_F(InstallerWindow, TheBarRedrawsOnlyWhenItsWholePercentageChanges)
{
    WriteJob("english");
    Open();
    // The job must not run here, or it would move the bar as well.
    Window_->Timer()->stop();
    auto* bar = Find<QProgressBar>("pbProgress");
    QSignalSpy changes(bar, &QProgressBar::valueChanged);
    Window_->SetProgressMax(1002);
    for (int position = 1; position <= 1002; ++position)
        Window_->SetProgressPosition(position);
    // On the way from 0 the bar takes the values 1 to 100, so 1002 positions cause 100 changes.
    // The spy is attached before SetProgressMax, so a change caused by that call would count too.
    EXPECT_EQ(changes.count(), 100);
    EXPECT_EQ(Window_->ShownPercent(), 100);
}

TEST(NeovaneProgram, AnswersItsVersionWithoutADisplay)
{
    const testsupport::TRunResult result = testsupport::RunProgram(NEOVANE_PROGRAM, {"--version"});
    EXPECT_EQ(result.Code, 0);
    // The literals are joined at compile time, so TARDIGO_VERSION has to be a string literal.
    EXPECT_EQ(result.Out, "Neovane " TARDIGO_VERSION "\n");
}

TEST(NeovaneProgram, WithoutAHandOffFileItEndsAtOnceAndShowsNothing)
{
    testsupport::TTempDir folder;
    // The program runs as a copy, alone in a fresh folder, so no neovane.xml lies beside it.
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
    // Counts the folder's entries: the one left is the program's copy, so the run created no file
    // there.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);
}

// Started twice on one job (two clicks, or a start while the first still
// waits): the second finds the installation taken and ends without a window
// or a word, and the first carries on with the job as it was.
TEST_F(InstallerWindow, ASecondInstallerOnTheSameJobEndsQuietly)
{
    WriteJob("english");
    const fs::path program = Root_ / "Neovane";
    fs::copy_file(NEOVANE_PROGRAM, program);
    const std::string handOff = ReadFile(Root_ / "neovane.xml");
    if (::access("/usr/bin/flock", X_OK) != 0)
        GTEST_SKIP() << "needs flock to hold the lock from another process";
    // The first installer, as far as the lock goes: another process holds it.
    TCommandGroup first("/usr/bin/flock",
                        {"-n", TInstallLock::PathIn(Root_).string(), "sh", "-c", "echo held; exec sleep 60"});
    ASSERT_EQ(first.Read(4), "held");

    // A platform that cannot exist: had the program opened a window, it would fail here.
    const std::string platform = std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "";
    ::setenv("QT_QPA_PLATFORM", "no-such-platform", 1);
    const testsupport::TRunResult result = testsupport::RunProgram(program.string(), {});
    ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    first.Stop();

    EXPECT_EQ(result.Code, 0);
    EXPECT_EQ(result.Out, "");
    EXPECT_EQ(result.Err, "");
    EXPECT_EQ(ReadFile(Root_ / "neovane.xml"), handOff);
    EXPECT_TRUE(fs::exists(Extracted_ / "Tardigo.txt"));
    EXPECT_FALSE(fs::exists(Root_ / "Tardigo.txt"));
}

} // namespace
} // namespace installer::test
