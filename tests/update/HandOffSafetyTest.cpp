// What the wizard leaves for the installer must be private to the user, whole
// after any crash, and only ever removed by the window that made it.
#include "SessionRun.h"
#include "UpdateTestSupport.h"
#include "update/StaleJobs.h"
#include "xmlstore/HandOff.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

using namespace updatetest;
using update::TFinishState;

namespace {

mode_t ModeOf(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Sets the process's umask while it lives.
class TUmask {
public:
    explicit TUmask(mode_t mask) : Old_(::umask(mask)) {}
    ~TUmask() { ::umask(Old_); }
    TUmask(const TUmask&) = delete;
    TUmask& operator=(const TUmask&) = delete;

private:
    mode_t Old_;
};

// The wizard up to the end of the download, without Finish.
void Download(TSearchRun& run)
{
    run.Session.Execute(run.View, [&run] {
        run.View.ClickNext();
        run.View.ClickNext();
    });
}

} // namespace

// With a umask that lets everyone write, another user of a shared temporary
// folder could otherwise swap the new program for one of their own.
TEST(HandOffSafety, UnpackFolderAndArchiveArePrivateWhateverTheUmask)
{
    TTempFolder temp;
    const TUmask open(0);
    TSearchRun run(temp, {}, {{"Tardigo", "new program"}, {"lang/de/german.txt", "Deutsch"}});
    run.Search();
    ASSERT_FALSE(run.Session.Exchange().DownloadUrl().empty()) << run.View.ErrorText;
    const fs::path archive = run.Session.ArchiveFile();
    run.Session.DownloadFile(run.Session.Exchange().DownloadUrl(), archive.string());
    ASSERT_TRUE(fs::exists(archive)) << run.View.ErrorText;
    EXPECT_EQ(ModeOf(archive), 0600u);

    run.Session.ExtractArchive();
    const auto left = temp.TmpEntries();
    const auto folder =
        std::find_if(left.begin(), left.end(), [](const std::string& name) { return name.size() == 32; });
    ASSERT_NE(folder, left.end());
    const fs::path extracted = temp.Tmp() / *folder;
    EXPECT_EQ(ModeOf(extracted), 0700u);
    EXPECT_EQ(ModeOf(extracted / "lang"), 0700u);
    EXPECT_EQ(ModeOf(extracted / "lang" / "de"), 0700u);
    EXPECT_EQ(ModeOf(extracted / "Tardigo") & 022, 0u);
    EXPECT_EQ(ModeOf(extracted / "lang" / "de" / "german.txt") & 022, 0u);
}

// A second window that downloads the update again hands over a job of its
// own; the first window, closed without Finish, must not take that job with it.
TEST(HandOffSafety, AWindowClosedWithoutFinishLeavesAnotherWindowsJob)
{
    TTempFolder temp;
    TSearchRun first(temp, {});
    Download(first);
    ASSERT_EQ(first.View.State, TFinishState::fsSuccess) << first.View.ErrorText;
    TSearchRun second(temp, {});
    Download(second);
    ASSERT_EQ(second.View.State, TFinishState::fsSuccess) << second.View.ErrorText;
    const xmlstore::THandOff job = xmlstore::LoadHandOff(second.App / "neovane.xml");
    ASSERT_TRUE(fs::is_directory(job.ExtractedPath));

    first.Session.DiscardHandOff();

    EXPECT_TRUE(fs::exists(second.App / "neovane.xml"));
    EXPECT_EQ(xmlstore::LoadHandOff(second.App / "neovane.xml").ExtractedPath, job.ExtractedPath);
    EXPECT_EQ(ReadFile(fs::path(job.ExtractedPath) / "Tardigo"), "new program");
    const auto left = temp.TmpEntries();
    EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const std::string& name) { return name.size() == 32; }), 1)
        << "only the second window's folder stays";

    second.Session.DiscardHandOff();
    EXPECT_FALSE(fs::exists(second.App / "neovane.xml"));
    EXPECT_FALSE(fs::exists(job.ExtractedPath));
}

// A kill in the middle of writing the hand-off file (here: the file may grow
// no further, which ends the process as a full quota would stop the write)
// leaves the job that was there before, never a cut or empty file.
TEST(HandOffSafety, AHandOffKilledMidWriteLeavesTheEarlierJobWhole)
{
    TTempFolder temp;
    const fs::path file = temp.Root / "neovane.xml";
    xmlstore::THandOff earlier;
    earlier.ApplicationRootPath = "/opt/tardigo/";
    earlier.ExtractedPath = (temp.Tmp() / "0123456789ABCDEF0123456789ABCDEF/").string();
    earlier.FileToStart = "/opt/tardigo/Tardigo";
    earlier.FileCount = 3;
    earlier.Language = "english";
    xmlstore::SaveHandOff(file, earlier);
    const std::string before = ReadFile(file);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit limit{before.size() / 2, before.size() / 2};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        xmlstore::THandOff later = earlier;
        later.ExtractedPath = (temp.Tmp() / "FEDCBA9876543210FEDCBA9876543210/").string();
        later.FileCount = 12;
        xmlstore::SaveHandOff(file, later);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the write was to be cut short";
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

    EXPECT_EQ(ReadFile(file), before);
    const xmlstore::THandOff read = xmlstore::LoadHandOff(file);
    EXPECT_EQ(read.ExtractedPath, earlier.ExtractedPath);
    EXPECT_EQ(read.FileCount, 3);
}

// A program killed while it downloaded or unpacked left its archive and a
// partial folder behind; the next start removes what is old and its own, and
// nothing that a job still waits with or that belongs to anyone else.
TEST(HandOffSafety, AStartRemovesTheUsersOwnAbandonedJobs)
{
    TTempFolder temp;
    const fs::path app = temp.Root / "app";
    fs::create_directories(app);
    const auto put = [&temp](const std::string& name, bool folder, bool old) {
        fs::path path = temp.Tmp() / name;
        if (folder)
            WriteFile(path / "Tardigo", "part");
        else
            WriteFile(path, "part");
        if (old)
            fs::last_write_time(path, fs::file_time_type::clock::now() - update::StaleJobAge - std::chrono::minutes(5));
        return path;
    };
    const fs::path abandoned = put("0123456789ABCDEF0123456789ABCDEF", true, true);
    const fs::path archive = put("89ABCDEF0123456789ABCDEF01234567.tmp.tar.gz", false, true);
    const fs::path waiting = put("FEDCBA9876543210FEDCBA9876543210", true, true);
    const fs::path fresh = put("00000000000000000000000000000000", true, false);
    const fs::path freshArchive = put("11111111111111111111111111111111.tmp.tar.gz", false, false);
    const fs::path unrelated = put("notes", true, true);
    xmlstore::THandOff job;
    job.ApplicationRootPath = app.string() + "/";
    job.ExtractedPath = waiting.string() + "/";
    xmlstore::SaveHandOff(app / "neovane.xml", job);
    std::vector<fs::path> kept{waiting, fresh, freshArchive, unrelated};
    if (::geteuid() == 0) {
        const fs::path theirs = put("22222222222222222222222222222222", true, true);
        ASSERT_EQ(::lchown(theirs.c_str(), 65534, 65534), 0);
        kept.push_back(theirs);
    }

    update::RemoveStaleJobs(app, temp.Tmp());

    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_FALSE(fs::exists(archive));
    for (const fs::path& path : kept)
        EXPECT_TRUE(fs::exists(path)) << path;
}
