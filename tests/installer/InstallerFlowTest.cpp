/*
 * Runs the installer's update job end to end against real folders and processes, and compares what
 * the view recorded and what lies on disk afterwards. The fixture lays out an installation and an
 * extraction folder in a temporary place; a test fills them, saves a hand-off file with WriteJob
 * and then calls ReadHandOffFile, which returns when the job is done or refused. Where the
 * application has to be running, copies of a small child program are started first and steered
 * from the view's OnProcessMessages callback. Further tests check the path rules and the
 * installation lock directly, the latter with forked processes.
 */
#include "CommandGroup.h"
#include "RecordingView.h"
#include "installer/InstallLock.h"
#include "installer/InstallerFlow.h"
#include "installer/Recovery.h"
#include "support/Files.h"
#include "support/HeldChild.h"
#include "support/Lines.h"
#include "support/ReportPipe.h"
#include "support/TempDir.h"
#include "xmlstore/HandOff.h"
#include "xmlstore/XMLIniFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>

namespace fs = std::filesystem;
using installer::TInstallerFlow;
using testsupport::ReadFile;
using testsupport::THeldChild;
using testsupport::TReportPipe;
using testsupport::TTempDir;
using testsupport::WriteFile;

namespace {

using TTree = std::map<std::string, std::string>;

// Every file and folder below a folder, with the files' contents.
TTree Snapshot(const fs::path& folder)
{
    // Names are relative to the folder, so trees taken at different times compare by content.
    // Owner, mode and inode are not part of the value; a test that cares about them has to call
    // stat itself.
    TTree tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        // Folders get a marker as their value, so that an empty folder also counts in a
        // comparison.
        tree[name] = entry.is_directory() ? "<folder>" : ReadFile(entry.path());
    }
    return tree;
}

// What the view sees of a job that is refused as damaged.
std::vector<std::string> DamagedJobEvents()
{
    // The split keeps "d" out of the hexadecimal escape before it.
    return {"message:Die Update Informations Datei ist besch\xC3\xA4"
            "digt. Das Update kann nicht installiert werden.",
            "close"};
}

// Gives each test its own installation and extraction folder below one temporary base. SetUp
// writes no hand-off file, so a test calls WriteJob before Run. Tests that loop over cases build a
// fresh view and flow per round, which keeps the events of one round out of the next.
class InstallerFlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The extraction folder lies where the program makes it.
        if (const char* old = std::getenv("TMPDIR"))
            OldTmpDir_ = old;
        ::setenv("TMPDIR", Base_.c_str(), 1);
        fs::create_directories(Root_);
        fs::create_directories(Extracted_);
        // A real executable is needed here: tests start processes from this path, and a finished
        // job starts it again.
        fs::copy_file(TARDIGO_TEST_CHILD, App_);
    }

    // Saves a complete job, with both folder paths ending in a slash. The file count feeds the
    // progress display and need not match the files present: several tests pass 0 and still expect
    // their files to be handled.
    void WriteJob(int fileCount, const std::string& params = "", const std::string& language = "english")
    {
        xmlstore::THandOff job;
        job.ApplicationRootPath = Root_.string() + "/";
        job.ExtractedPath = Extracted_.string() + "/";
        job.FileToStart = App_.string();
        job.FileCount = fileCount;
        job.Params = params;
        job.Language = language;
        xmlstore::SaveHandOff(Root_ / "neovane.xml", job);
    }

    // Makes the parent folders first, so a test can name a nested file without preparing its
    // folders.
    static void Put(const fs::path& file, const std::string& content)
    {
        fs::create_directories(file.parent_path());
        WriteFile(file, content);
    }

    void Run() { Flow_.ReadHandOffFile(); }

    // Changes one key of a hand-off file that is already there, so it belongs after WriteJob,
    // which would write Extracted_ again.
    void SetExtractedPath(const std::string& path)
    {
        xmlstore::TXMLIniFile ini(Root_ / "neovane.xml");
        ini.WriteString(xmlstore::HandOffSection, "ExtractedPath", path);
    }

    // An empty OldTmpDir_ stands for a variable that was not set, so it is removed again rather
    // than set to nothing. This runs before the members are destroyed, while Temp_ still exists.
    void TearDown() override
    {
        if (OldTmpDir_.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", OldTmpDir_.c_str(), 1);
    }

    // The members below are initialised in the order they are declared, and each path needs the
    // one it is built from; moving one up would read an object not yet built. Temp_ is also made
    // before SetUp redirects TMPDIR, so it lies in the usual temporary folder.
    TTempDir Temp_;
    std::string OldTmpDir_;
    // Resolves links once, so that paths built from here stay the same when the system reports
    // them back, for example in error texts.
    fs::path Base_ = fs::canonical(Temp_.Path());
    fs::path Root_ = Base_ / "app";
    fs::path Extracted_ = Base_ / "0123456789ABCDEF0123456789ABCDEF";
    fs::path App_ = Root_ / "Tardigo";
    TRecordingView View_;
    // Built before SetUp creates Root_, so the constructor cannot count on the folder being there.
    TInstallerFlow Flow_{View_, Root_};
};

} // namespace

using testsupport::Lines;

TEST_F(InstallerFlowTest, InstallsAtOnceWhenTheApplicationIsNotRunning)
{
    Put(Extracted_ / "a.txt", "new a");
    // The explicit length is needed because the text starts with a zero byte; without it the
    // string would be empty.
    Put(Extracted_ / "sub" / "b.bin", std::string("\0\1\2", 3));
    Put(Extracted_ / "sub" / "deeper" / "c", "new c");
    fs::create_directories(Extracted_ / "empty" / "inner");
    Put(Root_ / "a.txt", "old a");
    Put(Root_ / "keep.txt", "keep");
    Put(Root_ / "neovane.dou", "old list");
    Put(Root_ / "neovane.dou.new", "new list");
    TReportPipe report(Base_ / "report");
    // The quoted part must reach the restarted program as one argument without its quotes, and the
    // language name in capitals must still select "english".
    WriteJob(3, "report " + report.Path().string() + " 'two words' -x ", "ENGLISH");

    Run();

    EXPECT_EQ(View_.Events, (std::vector<std::string>{"language:english", "panel:install", "close"}));
    // Neither neovane.xml nor neovane.dou.new is listed: a finished job removes the first, and the
    // second has taken the place of neovane.dou.
    const TTree expected{
        {"Tardigo", ReadFile(TARDIGO_TEST_CHILD)},
        {"a.txt", "new a"},
        {"keep.txt", "keep"},
        {"sub", "<folder>"},
        {"sub/b.bin", std::string("\0\1\2", 3)},
        {"sub/deeper", "<folder>"},
        {"sub/deeper/c", "new c"},
        {"empty", "<folder>"},
        {"empty/inner", "<folder>"},
        {"neovane.dou", "new list"},
    };
    EXPECT_EQ(Snapshot(Root_), expected);
    EXPECT_FALSE(fs::exists(Extracted_));

    // File names only, never folders, then the clean-up text twice.
    ASSERT_EQ(View_.Labels.size(), 5u);
    // Compared as a multiset because a folder is listed in no particular order.
    EXPECT_EQ((std::multiset<std::string>(View_.Labels.begin(), View_.Labels.begin() + 3)),
              (std::multiset<std::string>{"a.txt", "b.bin", "c"}));
    EXPECT_EQ(View_.Labels[3], "Deleting temporary files...");
    EXPECT_EQ(View_.Labels[4], "Deleting temporary files...");
    // Three files and two clean-up steps: 3 + 2 = 5.
    EXPECT_EQ(View_.Maximum, 5);
    EXPECT_EQ(View_.Positions, (std::vector<int>{1, 2, 3, 4, 5}));

    // The restarted application reports through the pipe. Its first line must differ from this
    // process's id, and the arguments follow one to a line.
    const std::vector<std::string> lines = Lines(report.Read());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0], std::to_string(getpid()));
    EXPECT_EQ(lines[1], "two words");
    EXPECT_EQ(lines[2], "-x");
}

TEST_F(InstallerFlowTest, WaitsUntilTheApplicationEndsByItself)
{
    // Real time, with every wait written down.
    struct TCountingClock final : platform::TClock {
        // Forwards to the system clock, so the timing is real and only the requested waits are
        // recorded.
        std::int64_t NowMicroseconds() override { return platform::SystemClock().NowMicroseconds(); }
        void SleepMicroseconds(std::int64_t us) override
        {
            Sleeps.push_back(us);
            platform::SystemClock().SleepMicroseconds(us);
        }
        std::vector<std::int64_t> Sleeps;
    } clock;
    TInstallerFlow flow(View_, Root_, clock);
    Put(Extracted_ / "a.txt", "new a");
    WriteJob(1);
    THeldChild app(App_, {"hold"});
    // The child must be running before the flow looks for it; otherwise the job would install at
    // once and never show the waiting panel.
    app.WaitReady();
    // The child is let go from inside the flow's waiting loop, so it cannot end before the flow
    // has found it.
    View_.OnProcessMessages = [&] { app.CloseInput(); };

    flow.ReadHandOffFile();

    EXPECT_EQ(View_.Events, (std::vector<std::string>{"language:english", "panel:waiting", "panel:install", "close"}));
    EXPECT_TRUE(WIFEXITED(app.Wait()));
    EXPECT_EQ(ReadFile(Root_ / "a.txt"), "new a");
    // Each check of the running processes is followed by a short rest, not by the next check at once.
    ASSERT_FALSE(clock.Sleeps.empty());
    // The expected list has as many entries as were recorded, each 10000 microseconds, so one wait
    // of another length fails the test whatever the number of passes.
    EXPECT_EQ(clock.Sleeps, std::vector<std::int64_t>(clock.Sleeps.size(), 10000));
}

TEST_F(InstallerFlowTest, CloseNowEndsTheApplicationAndForcesItAfterASecond)
{
    struct Case {
        std::vector<std::string> args;
        int signal;
    };
    // The first child dies from the polite signal. The second ignores SIGTERM, so the click has to
    // go on to SIGKILL.
    for (const Case& c : {Case{{"hold"}, SIGTERM}, Case{{"hold", "ignore-term"}, SIGKILL}}) {
        TRecordingView view;
        TInstallerFlow flow(view, Root_);
        Put(Extracted_ / "a.txt", "new a");
        WriteJob(0);
        THeldChild app(App_, c.args);
        app.WaitReady();
        // Clicks on every pass: the restart of the previous round may still be
        // running from the same path and be found first.
        std::chrono::steady_clock::duration longestClick{};
        view.OnProcessMessages = [&] {
            const auto start = std::chrono::steady_clock::now();
            flow.btnCloseNowClick();
            // Keeps the longest click, since the passes before or after the one that waits for the
            // stubborn child may be short.
            longestClick = std::max(longestClick, std::chrono::steady_clock::now() - start);
        };

        flow.ReadHandOffFile();

        const int status = app.Wait();
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), c.signal);
        // The forced end comes after about a second; 900 milliseconds leaves some slack for
        // timing. The polite case has no lower limit because the child may end at once.
        if (c.signal == SIGKILL) {
            EXPECT_GE(longestClick, std::chrono::milliseconds(900));
        }
        EXPECT_TRUE(view.Has("panel:waiting"));
        EXPECT_EQ(view.Events.back(), "close");
    }
}

// Runs two copies: one with the same file name in another folder, and one whose path differs from
// App_ in letter case alone. App_ itself is not started, so the waiting panel can only come from
// the second copy.
TEST_F(InstallerFlowTest, OnlyTheSamePathInAnyLetterCaseHoldsTheWait)
{
    fs::create_directories(Base_ / "other");
    fs::copy_file(TARDIGO_TEST_CHILD, Base_ / "other" / "Tardigo");
    THeldChild elsewhere(Base_ / "other" / "Tardigo", {"hold"});
    elsewhere.WaitReady();
    // Needs a file system that tells letter cases apart, since "Tardigo" already lies in this
    // folder and the copy would fail on an existing file.
    fs::copy_file(TARDIGO_TEST_CHILD, Root_ / "TARDIGO");
    THeldChild otherCase(Root_ / "TARDIGO", {"hold"});
    otherCase.WaitReady();
    Put(Extracted_ / "a.txt", "new a");
    WriteJob(0);
    View_.OnProcessMessages = [&] { otherCase.CloseInput(); };

    Run();

    EXPECT_TRUE(View_.Has("panel:waiting"));
    EXPECT_TRUE(WIFEXITED(otherCase.Wait()));
    EXPECT_EQ(View_.Events.back(), "close");
    // With WNOHANG, waitpid returns 0 while the child is still running, and does not block.
    EXPECT_EQ(waitpid(elsewhere.Pid(), nullptr, WNOHANG), 0) << "the copy elsewhere must be left running";
}

TEST_F(InstallerFlowTest, TwoInstancesAreEndedOneClickEach)
{
    Put(Extracted_ / "a.txt", "new a");
    WriteJob(0);
    THeldChild first(App_, {"hold"});
    THeldChild second(App_, {"hold"});
    first.WaitReady();
    second.WaitReady();
    int clicks = 0;
    View_.OnProcessMessages = [&] {
        ++clicks;
        Flow_.btnCloseNowClick();
    };

    Run();

    EXPECT_TRUE(WIFSIGNALED(first.Wait()));
    EXPECT_TRUE(WIFSIGNALED(second.Wait()));
    // One click ends one instance, so two are the least that can clear the way. More are allowed,
    // as the callback clicks on every pass.
    EXPECT_GE(clicks, 2);
    EXPECT_EQ(View_.Events.back(), "close");
}

TEST_F(InstallerFlowTest, ProgressFollowsTheFileCount)
{
    struct Case {
        int fileCount;
        int maximum;
        std::vector<int> positions;
    };
    // Every round copies three files and then takes two clean-up steps, so it counts to 5 against
    // a maximum of the file count plus 2. A count of 1 gives maximum 3, and the steps stop there:
    // 1, 2, 3, 3, 3. A count of 10 gives 12, so after 5 the bar jumps to 12. The largest int has
    // no room for the 2 and stays as it is.
    const Case cases[] = {
        {1, 3, {1, 2, 3, 3, 3}},
        {10, 12, {1, 2, 3, 4, 5, 12}},
        {0, 2, {1, 2, 2, 2, 2}},
        {2147483647, 2147483647, {1, 2, 3, 4, 5, 2147483647}},
    };
    for (const Case& c : cases) {
        // The previous round's job has deleted this folder along with its files.
        fs::create_directories(Extracted_);
        for (const char* name : {"x", "y", "z"})
            Put(Extracted_ / name, name);
        WriteJob(c.fileCount);
        TRecordingView view;
        TInstallerFlow flow(view, Root_);
        flow.ReadHandOffFile();
        EXPECT_EQ(view.Maximum, c.maximum) << c.fileCount;
        EXPECT_EQ(view.Positions, c.positions) << c.fileCount;
    }
}

// A job without its files (a cleaned temporary folder, a folder another
// window removed) would promote the module list and never be offered again.
TEST_F(InstallerFlowTest, AMissingOrEmptyExtractionFolderIsADamagedJob)
{
    // The first round has no extraction folder, the second one that holds a folder but no file.
    // Both must be refused.
    for (const bool exists : {false, true}) {
        fs::remove_all(Extracted_);
        if (exists)
            fs::create_directories(Extracted_ / "only-folders");
        Put(Root_ / "neovane.dou.new", "new list");
        WriteJob(0);
        // Taken over the whole base, so it covers the installation, the waiting module list and
        // the hand-off file together.
        const TTree before = Snapshot(Base_);
        TRecordingView view;
        TInstallerFlow flow(view, Root_);
        flow.ReadHandOffFile();
        EXPECT_EQ(view.Events, DamagedJobEvents()) << exists;
        EXPECT_EQ(Snapshot(Base_), before) << exists;
    }
}

TEST_F(InstallerFlowTest, WithoutANewModuleListTheOldOneStays)
{
    Put(Root_ / "neovane.dou", "old list");
    WriteJob(0);
    Run();
    EXPECT_EQ(ReadFile(Root_ / "neovane.dou"), "old list");
    EXPECT_EQ(View_.Events.back(), "close");
}

TEST_F(InstallerFlowTest, DamagedHandOffFileShowsTheMessageAndDoesNothing)
{
    Put(Extracted_ / "a.txt", "new a");
    Put(Root_ / "neovane.dou.new", "new list");
    // The files are laid out once for all rounds, since a refused job leaves them in place; only
    // the hand-off file is replaced each time.
    for (const char* fixture :
         {"damaged-empty.xml", "damaged-other-section.xml", "damaged-cut-short.xml", "damaged-filecount-abc.xml"}) {
        WriteFile(Root_ / "neovane.xml", ReadFile(fs::path(TARDIGO_FIXTURES_DIR) / "xmlstore" / fixture));
        TRecordingView view;
        TInstallerFlow flow(view, Root_);
        flow.ReadHandOffFile();
        EXPECT_EQ(view.Events, DamagedJobEvents()) << fixture;
        EXPECT_TRUE(fs::exists(Extracted_ / "a.txt"));
        EXPECT_FALSE(fs::exists(Root_ / "a.txt"));
        EXPECT_TRUE(fs::exists(Root_ / "neovane.dou.new"));
        EXPECT_TRUE(fs::exists(Root_ / "neovane.xml"));
    }
}

// Points HOME at a folder of the test while it lives.
class THome {
public:
    explicit THome(const fs::path& home)
    {
        if (const char* old = std::getenv("HOME"))
            FOld_ = old;
        ::setenv("HOME", home.c_str(), 1);
    }
    ~THome() { ::setenv("HOME", FOld_.c_str(), 1); }
    // Copying is ruled out because each copy would put the old value back when it dies, the first
    // one too early.
    THome(const THome&) = delete;
    THome& operator=(const THome&) = delete;

private:
    std::string FOld_;
};

// A job whose extraction folder holds the installation would copy every file
// onto itself and then delete the installation with the "temporary" folder.
TEST_F(InstallerFlowTest, AnExtractionFolderThatHoldsOrIsHeldByTheInstallationIsADamagedJob)
{
    Put(Root_ / "neovane.dou", "old list");
    Put(Root_ / "sub" / "file", "old file");
    Put(Base_ / "home" / "notes", "my notes");
    THome home(Base_ / "home");
    // The installation itself, a folder in it, the folder around it, and the home folder in two
    // spellings, the last of which only matches once the dot is resolved. Each holds at least one
    // file, so the refusal cannot come from the rule about empty folders.
    for (const fs::path& extracted : {Root_, Root_ / "sub", Base_, Base_ / "home", Base_ / "home" / "."}) {
        WriteJob(0);
        SetExtractedPath(extracted.string() + "/");
        const TTree before = Snapshot(Base_);
        TRecordingView view;
        TInstallerFlow flow(view, Root_);
        flow.ReadHandOffFile();
        EXPECT_EQ(view.Events, DamagedJobEvents()) << extracted;
        // Compared as a bool, so a failure prints the folder in question and not the trees, which
        // contain a whole executable.
        EXPECT_TRUE(Snapshot(Base_) == before) << extracted;
    }
}

TEST(InstallerJob, RefusesRootsHomesAndTheInstallationAsExtractionFolder)
{
    const fs::path app = "/opt/tardigo/";
    const fs::path home = "/home/ann";
    struct Case {
        fs::path extracted;
        bool refused;
    };
    // "/tmp/../" is the root once resolved, and "/home" and "/opt" are refused because they
    // contain the home and the installation. "/opt/tardigo-2/" shares only leading letters with
    // the installation, so paths must be compared part by part. A folder below the home is
    // allowed, while the installation refuses those below it too. An empty path is not refused by
    // this function.
    const Case cases[] = {
        {"/", true},
        {"/tmp/../", true},
        {"/home", true},
        {"/home/ann/", true},
        {"/opt", true},
        {"/opt/tardigo", true},
        {"/opt/tardigo/update/", true},
        {"/opt/tardigo-2/", false},
        {"/tmp/0123456789ABCDEF0123456789ABCDEF/", false},
        {"/home/ann/tmp/0123456789ABCDEF0123456789ABCDEF/", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(installer::IsUnsafeExtractionFolder(c.extracted, {app}, {home}), c.refused) << c.extracted;
}

// Files the user cannot write stay as they are: replacing them through the
// folder would hand them a new owner and new permission bits. The superuser
// may write anything, so the copy goes by the bits the owner set, which also
// makes this test mean the same when it runs as root.
TEST_F(InstallerFlowTest, AFileTheUserCannotWriteFailsTheCopy)
{
    struct Case {
        const char* name;
        fs::perms mode;
        bool otherOwner;
    };
    for (const Case& c : {Case{"read-only", fs::perms(0444), false}, Case{"others", fs::perms(0644), true}}) {
        if (c.otherOwner && geteuid() != 0)
            continue; // only the superuser can give a file away
        // Starts from a fresh installation, because the failed job of the previous round leaves
        // its protected file and hand-off file behind.
        fs::remove_all(Root_);
        fs::create_directories(Root_);
        fs::copy_file(TARDIGO_TEST_CHILD, App_);
        Put(Extracted_ / "a.txt", "new a");
        Put(Extracted_ / c.name, "new");
        Put(Root_ / "a.txt", "old a");
        Put(Root_ / c.name, "old");
        fs::permissions(Root_ / c.name, c.mode);
        if (c.otherOwner) {
            ASSERT_EQ(::chown((Root_ / c.name).c_str(), 65534, 65534), 0);
        }
        WriteJob(2);
        const TTree before = Snapshot(Root_);
        // Remembers inode, mode and owner, which Snapshot does not see.
        struct stat was {};
        ::stat((Root_ / c.name).c_str(), &was);

        TRecordingView view;
        TInstallerFlow flow(view, Root_);
        flow.ReadHandOffFile();

        // The failure names the file and lets the window be closed.
        ASSERT_GE(view.Events.size(), 2u);
        EXPECT_EQ(view.Events[view.Events.size() - 2],
                  "error:Systemfehler.  Code: 13.\nPermission denied\n" + (Root_ / c.name).string())
            << c.name;
        EXPECT_EQ(view.Events.back(), "allow-close") << c.name;
        EXPECT_FALSE(view.Has("close")) << c.name;
        // Also covers a.txt: whether or not it was copied before the failure, it must read "old a"
        // again.
        EXPECT_TRUE(Snapshot(Root_) == before) << c.name;
        struct stat now {};
        ::stat((Root_ / c.name).c_str(), &now);
        // The same inode shows that the file was not swapped for a new one through the folder,
        // which equal contents alone would not prove.
        EXPECT_EQ(now.st_ino, was.st_ino) << c.name;
        EXPECT_EQ(now.st_mode, was.st_mode) << c.name;
        EXPECT_EQ(now.st_uid, was.st_uid) << c.name;
    }
}

// An intact hand-off file that the system refuses to rewrite: a sealed memory
// file, which not even the superuser can truncate or write, reached through a
// link where the hand-off file belongs.
TEST_F(InstallerFlowTest, AHandOffFileThatCannotBeRewrittenIsTheSystemsError)
{
    Put(Extracted_ / "a.txt", "new a");
    WriteJob(1);
    const TTree before = Snapshot(Base_);
    // No file may grow beyond a few bytes, as on a disk that is full for this user.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Only the soft limit is lowered. The hard limit stays, because an ordinary user could not
    // raise it again afterwards.
    const rlimit small{16, old.rlim_max};
    // The default action of SIGXFSZ ends the process. Ignored, it lets the write fail with an
    // error that the flow can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    Run();

    ::setrlimit(RLIMIT_FSIZE, &old);
    // Put back after the limit is lifted, so no write can meet the limit with the default action
    // in force. Both come before the checks, whose own output may go to a file.
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(View_.Events,
              (std::vector<std::string>{
                  "error:Systemfehler.  Code: 27.\nFile too large\n" + (Root_ / "neovane.xml").string(), "close"}));
    // The snapshot includes neovane.xml, so the failed rewrite must not have shortened or emptied
    // it.
    EXPECT_EQ(Snapshot(Base_), before);
}

TEST_F(InstallerFlowTest, UnknownLanguageStopsBeforeTheJob)
{
    Put(Extracted_ / "a.txt", "new a");
    WriteJob(1, "", "Klingon");
    Run();
    // The error comes in place of the language event, and no panel is shown, so the job has not
    // begun.
    EXPECT_EQ(View_.Events, (std::vector<std::string>{"error:Language \"Klingon\" not found", "allow-close"}));
    EXPECT_FALSE(fs::exists(Root_ / "a.txt"));
    EXPECT_TRUE(fs::exists(Root_ / "neovane.xml"));
}

TEST_F(InstallerFlowTest, AFailedCopyLeavesTheInstallationAsItWas)
{
    // Even numbers replace an existing file and odd ones are new, so undoing the copy must both
    // restore old contents and delete added files.
    for (int i = 0; i < 20; ++i) {
        Put(Extracted_ / ("file" + std::to_string(i)), "new " + std::to_string(i));
        if (i % 2 == 0)
            Put(Root_ / ("file" + std::to_string(i)), "old " + std::to_string(i));
    }
    Put(Extracted_ / "fresh" / "deep" / "f", "new f");
    // A file meets a folder of the same name, which stops the copy with "Is a directory". The
    // listing order is open, so any number of the other files may have been copied by then.
    Put(Extracted_ / "blocker", "cannot replace a folder");
    Put(Root_ / "blocker" / "inside", "stays");
    Put(Root_ / "neovane.dou", "old list");
    Put(Root_ / "neovane.dou.new", "new list");
    // Twenty numbered files, "f" and "blocker" make 22.
    WriteJob(22);
    const TTree before = Snapshot(Root_);
    // The extracted files must also survive the failure, so the copy may not use them up.
    const TTree extracted = Snapshot(Extracted_);

    Run();

    EXPECT_EQ(View_.Events,
              (std::vector<std::string>{
                  "language:english", "panel:install",
                  "error:Systemfehler.  Code: 21.\nIs a directory\n" + (Root_ / "blocker").string(), "allow-close"}));
    EXPECT_EQ(Snapshot(Root_), before);
    EXPECT_EQ(Snapshot(Extracted_), extracted);
}

TEST_F(InstallerFlowTest, MissingFolderKeysAreADamagedJob)
{
    Put(Extracted_ / "a.txt", "new a");
    {
        // Creates a hand-off file with this one key, leaving out both folder paths. The block ends
        // the object's life before the snapshot is taken.
        xmlstore::TXMLIniFile ini(Root_ / "neovane.xml");
        ini.WriteString(xmlstore::HandOffSection, "FileToStart", App_.string());
    }
    const TTree before = Snapshot(Base_);

    Run();

    EXPECT_EQ(View_.Events, DamagedJobEvents());
    EXPECT_EQ(Snapshot(Base_), before);
}

TEST(InstallerStart, DoesNothingWithoutAHandOffFile)
{
    TTempDir dir;
    EXPECT_FALSE(installer::HasHandOffFile(dir.Path()));
    // An empty file is enough: the check asks whether the file exists, not whether it holds a
    // usable job.
    WriteFile(dir / "neovane.xml", "");
    EXPECT_TRUE(installer::HasHandOffFile(dir.Path()));
}

namespace {

// A child process that takes the installation's lock, says so on a pipe and
// holds it until its parent lets it go.
class TLockHolder {
public:
    // Returns only after the child has tried for the lock, so Held is settled from then on. One
    // pipe carries the child's answer up, the other tells it when to end.
    explicit TLockHolder(const fs::path& root)
    {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            throw std::runtime_error("pipe");
        Pid_ = ::fork();
        if (Pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            // Taken after the fork, so the lock belongs to the child's process and competes with
            // any the parent takes.
            const installer::TInstallLock lock(root);
            const char held = lock.Held() ? 'y' : 'n';
            (void)!::write(ready[1], &held, 1);
            // Blocks until the parent closes its end of the pipe, which also happens if the parent
            // dies. That needs the child's own copy of the write end closed above. The child then
            // leaves through _exit without running the lock's destructor, so the lock goes with
            // the process.
            char ignored = 0;
            (void)!::read(release[0], &ignored, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        Release_ = release[1];
        char held = 0;
        // A child that ends without answering gives a read of 0 bytes and counts as not holding
        // the lock. The parent closed its own write end first, as the read would otherwise never
        // see the end.
        Held_ = ::read(ready[0], &held, 1) == 1 && held == 'y';
        ::close(ready[0]);
    }
    ~TLockHolder() { Stop(); }
    TLockHolder(const TLockHolder&) = delete;
    TLockHolder& operator=(const TLockHolder&) = delete;

    bool Held() const { return Held_; }
    // The pipe is closed before the wait, because the child ends only when its read returns; the
    // other way round both would wait forever.
    void Stop()
    {
        if (Pid_ <= 0)
            return;
        ::close(Release_);
        ::waitpid(Pid_, nullptr, 0);
        // Makes a second call harmless, as when the destructor follows an explicit Stop.
        Pid_ = 0;
    }

private:
    pid_t Pid_ = 0;
    int Release_ = -1;
    bool Held_ = false;
};

} // namespace

TEST(InstallLock, OneProcessAtATimeAndTheFileGoesWithTheLastHolder)
{
    TTempDir dir;
    {
        TLockHolder other(dir.Path());
        ASSERT_TRUE(other.Held());
        const installer::TInstallLock mine(dir.Path());
        EXPECT_EQ(mine.State(), installer::TInstallLock::TState::lsBusy);
        // Recovery needs the same lock, so it reports busy while another process has it.
        EXPECT_EQ(installer::RecoverInstallation(dir.Path(), installer::TAfterRollback::arDropJob),
                  installer::TRecovery::rcBusy);
        other.Stop();
        // Works although "mine" is still alive, since that object never got the lock.
        const installer::TInstallLock again(dir.Path());
        EXPECT_TRUE(again.Held());
        // Taken again within the process, as the installer's job does under its program's lock.
        const installer::TInstallLock shared(dir.Path());
        EXPECT_TRUE(shared.Held());
        // Sharing stops at the process: this child is refused while the two objects above hold the
        // lock.
        TLockHolder later(dir.Path());
        EXPECT_FALSE(later.Held());
    }
    // Checked after the block, when the objects in this process are gone and the last holder has
    // taken the file with it.
    EXPECT_FALSE(fs::exists(installer::TInstallLock::PathIn(dir.Path())));
}

namespace {

// Runs a command as the system's user "nobody"; empty when that is not possible here.
std::string NobodyCannotRunReason()
{
    // Returns the reason for skipping, or an empty text when the process is root and both runuser
    // and flock can be run. Nothing is started here.
    if (::geteuid() != 0)
        return "needs root to act as another user";
    if (::access("/usr/sbin/runuser", X_OK) != 0 || ::access("/usr/bin/flock", X_OK) != 0)
        return "needs runuser and flock";
    return {};
}

} // namespace

// Any local user may read the installation folder: the lock must not be
// something that reading allows, or that user could stop every update.
TEST_F(InstallerFlowTest, AnotherUserCannotHoldTheInstallationsLock)
{
    if (const std::string why = NobodyCannotRunReason(); !why.empty())
        GTEST_SKIP() << why;
    // Lets the other user enter the base folder, so that its attempts get as far as the
    // installation.
    fs::permissions(Base_, fs::perms(0755));
    // Both a lock on the folder and one on the lock file's name, as far as nobody gets.
    const std::string script = "flock -n " + Root_.string() + " sh -c 'flock -n " +
                               installer::TInstallLock::PathIn(Root_).string() + " true; echo held; exec sleep 60'";
    // The outer flock locks the folder and keeps it through the sleep. The inner one tries the
    // lock file's name, and "held" is printed whether or not that succeeds.
    TCommandGroup nobody("/usr/sbin/runuser", {"-u", "nobody", "--", "sh", "-c", script});
    // Waits for the other user's lock to be in place, so the job below really runs against it. If
    // the folder could not be locked, the word would not come.
    ASSERT_EQ(nobody.Read(4), "held");

    Put(Extracted_ / "a.txt", "new a");
    WriteJob(1);
    Run();

    nobody.Stop();
    EXPECT_EQ(ReadFile(Root_ / "a.txt"), "new a");
    EXPECT_EQ(View_.Events.back(), "close");
}

// A folder (or a file in it) that another user made, or that others may
// write, may hold a program of theirs in place of the maker's.
TEST_F(InstallerFlowTest, AJobFolderThatIsNotTheUsersOwnIsADamagedJob)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the folder to another user";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // Each entry spoils one thing: the owner of the folder or of a file in it, write access for
    // others or just for the group, at the top or deeper down, and a link that leads out of the
    // folder.
    const std::function<void()> spoil[] = {
        [&] { ASSERT_EQ(::chown(Extracted_.c_str(), nobody->pw_uid, nobody->pw_gid), 0); },
        [&] { fs::permissions(Extracted_, fs::perms(0777)); },
        [&] { fs::permissions(Extracted_, fs::perms(0770)); },
        [&] { ASSERT_EQ(::chown((Extracted_ / "Tardigo").c_str(), nobody->pw_uid, nobody->pw_gid), 0); },
        [&] { fs::permissions(Extracted_ / "sub" / "b.txt", fs::perms(0666)); },
        [&] { fs::permissions(Extracted_ / "sub", fs::perms(0777)); },
        [&] { fs::create_symlink("/etc/passwd", Extracted_ / "sub" / "link"); },
    };
    int round = 0;
    for (const auto& change : spoil) {
        // Removes the previous round's change, so each case is refused for its own reason alone.
        fs::remove_all(Extracted_);
        Put(Extracted_ / "Tardigo", "#!/bin/sh\necho theirs\n");
        Put(Extracted_ / "sub" / "b.txt", "b");
        change();
        WriteJob(2);
        const TTree before = Snapshot(Root_);
        TRecordingView view;
        TInstallerFlow flow(view, Root_);
        flow.ReadHandOffFile();
        // The changes have no printable name, so a failure gives the position in the list, counted
        // from 0.
        EXPECT_EQ(view.Events, DamagedJobEvents()) << "case " << round;
        EXPECT_EQ(Snapshot(Root_), before) << "case " << round;
        ++round;
    }
}
