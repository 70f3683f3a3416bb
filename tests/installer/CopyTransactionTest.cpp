#include "RecordingView.h"
#include "installer/CopyTransaction.h"
#include "installer/FileSystem.h"
#include "installer/InstallerFlow.h"
#include "installer/Recovery.h"
#include "platform/TempFolder.h"
#include "support/Files.h"
#include "support/TempDir.h"
#include "xmlstore/HandOff.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>

namespace fs = std::filesystem;
using installer::TCopyTransaction;
using installer::TRecovery;
using testsupport::ReadFile;
using testsupport::TTempDir;
using testsupport::WriteFile;

namespace {

using TTree = std::map<std::string, std::string>;

// Every entry below a folder, hidden ones included, with the files' contents
// and whether they may run.
TTree SnapshotWithRunBits(const fs::path& folder)
{
    TTree tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        if (entry.is_directory())
            tree[name] = "<folder>";
        else
            tree[name] = ReadFile(entry.path()) + (::access(entry.path().c_str(), X_OK) == 0 ? " [x]" : "");
    }
    return tree;
}

void Put(const fs::path& file, const std::string& content, fs::perms mode = fs::perms(0644))
{
    fs::create_directories(file.parent_path());
    WriteFile(file, content);
    fs::permissions(file, mode);
}

// Points TMPDIR at a folder of the test while it lives, so that the test's
// extraction folder lies where the program would make it.
class TTmpDir {
public:
    explicit TTmpDir(const fs::path& folder)
    {
        if (const char* old = std::getenv("TMPDIR"))
            Old_ = old;
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TTmpDir()
    {
        if (Old_.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", Old_.c_str(), 1);
    }
    TTmpDir(const TTmpDir&) = delete;
    TTmpDir& operator=(const TTmpDir&) = delete;

private:
    std::string Old_;
};

// An installation and an unpacked update of it, as Tardigo leaves them for
// the installer.
class TUpdateJob {
public:
    TUpdateJob()
    {
        Put(Root_ / "Tardigo", "#!/bin/sh\necho old\n", fs::perms(0755));
        Put(Root_ / "a.txt", "old a");
        Put(Root_ / "keep.txt", "keep");
        Put(Root_ / "sub" / "b", "old b");
        Put(Root_ / "neovane.dou", "old list");
        Old_ = SnapshotWithRunBits(Root_);

        // The maker's program file lost its run bits; the update must not.
        Put(Extracted_ / "Tardigo", "#!/bin/sh\necho new\n", fs::perms(0644));
        Put(Extracted_ / "a.txt", "new a");
        Put(Extracted_ / "sub" / "b", "new b");
        Put(Extracted_ / "fresh" / "deep" / "c", "new c");
        Put(Root_ / "neovane.dou.new", "new list");
        xmlstore::THandOff job;
        job.ApplicationRootPath = Root_.string() + "/";
        job.ExtractedPath = Extracted_.string() + "/";
        job.FileToStart = (Root_ / "Tardigo").string();
        job.FileCount = 4;
        job.Language = "english";
        xmlstore::SaveHandOff(Root_ / "neovane.xml", job);
        Planned_ = SnapshotWithRunBits(Root_);
        New_ = {
            {"Tardigo", "#!/bin/sh\necho new\n [x]"},
            {"a.txt", "new a"},
            {"keep.txt", "keep"},
            {"sub", "<folder>"},
            {"sub/b", "new b"},
            {"fresh", "<folder>"},
            {"fresh/deep", "<folder>"},
            {"fresh/deep/c", "new c"},
            {"neovane.dou", "new list"},
        };
    }

    void Run() const
    {
        TRecordingView view;
        installer::TInstallerFlow flow(view, Root_);
        flow.ReadHandOffFile();
    }

    // The installer's steps by hand, up to the first file.
    void Begin(TCopyTransaction& copy) const
    {
        copy.Lock();
        copy.Plan(Extracted_, Extracted_, Root_ / "neovane.xml");
        copy.Begin();
        copy.CreateFolders();
    }

    TTempDir Temp_;
    fs::path Base_ = fs::canonical(Temp_.Path());
    TTmpDir TmpDir_{Base_};
    fs::path Root_ = Base_ / "app";
    fs::path Extracted_ = Base_ / "0123456789ABCDEF0123456789ABCDEF";
    TTree Old_;
    TTree Planned_;
    TTree New_;
};

} // namespace

TEST(CopyTransaction, ANewFileKeepsTheRunBitsOfTheFileItReplaces)
{
    TUpdateJob job;
    job.Run();
    EXPECT_EQ(SnapshotWithRunBits(job.Root_), job.New_);
    EXPECT_FALSE(fs::exists(job.Extracted_));
}

TEST(CopyTransaction, AJobWhoseProgramCannotRunIsUndone)
{
    TUpdateJob job;
    // A program that is new to the installation brings its own bits.
    fs::rename(job.Root_ / "Tardigo", job.Base_ / "Tardigo");
    const TTree planned = SnapshotWithRunBits(job.Root_);
    TRecordingView view;
    installer::TInstallerFlow flow(view, job.Root_);
    flow.ReadHandOffFile();
    EXPECT_EQ(view.Events.back(), "allow-close");
    EXPECT_TRUE(view.Has("error:After the update " + (job.Root_ / "Tardigo").string() + " could not be started."));
    EXPECT_EQ(SnapshotWithRunBits(job.Root_), planned);
    EXPECT_TRUE(fs::exists(job.Extracted_ / "Tardigo"));
}

TEST(CopyTransaction, DestroyedWithoutCommitRestoresEverything)
{
    TUpdateJob job;
    {
        TCopyTransaction copy(job.Root_);
        job.Begin(copy);
        copy.Apply(0);
        copy.Apply(1);
        EXPECT_TRUE(fs::exists(installer::TInstallJournal::PathIn(job.Root_)));
    }
    EXPECT_EQ(SnapshotWithRunBits(job.Root_), job.Planned_);
}

// The installer is killed before each change it makes on disk in turn; the
// next start of the program (which gives the job up) or of the installer
// (which runs it again) leaves the installation wholly old or wholly new,
// without a hidden file left over, and never without its program.
TEST(CopyTransaction, KilledAtEveryStepTheNextStartLeavesOldOrNew)
{
    int steps = 0;
    {
        TUpdateJob job;
        TCopyTransaction::SetStepHook([&](std::string_view) { ++steps; });
        job.Run();
        TCopyTransaction::SetStepHook({});
        ASSERT_EQ(SnapshotWithRunBits(job.Root_), job.New_);
    }
    ASSERT_GT(steps, 15);

    for (int killAt = 1; killAt <= steps; ++killAt) {
        for (const bool programStarts : {true, false}) {
            TUpdateJob job;
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                int step = 0;
                TCopyTransaction::SetStepHook([&](std::string_view) {
                    if (++step == killAt)
                        ::raise(SIGKILL);
                });
                job.Run();
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status)) << killAt;
            // At the moment of the kill the program is there and may run.
            ASSERT_EQ(::access((job.Root_ / "Tardigo").c_str(), X_OK), 0) << killAt;

            const std::string where = "killed at step " + std::to_string(killAt) +
                                      (programStarts ? ", program started" : ", installer started");
            if (programStarts) {
                const TRecovery result =
                    installer::RecoverInstallation(job.Root_, installer::TAfterRollback::arDropJob);
                const TTree now = SnapshotWithRunBits(job.Root_);
                if (result == TRecovery::rcNothing) {
                    // Killed before the first change: the job is still to do.
                    EXPECT_EQ(now, job.Planned_) << where;
                } else {
                    EXPECT_EQ(now, result == TRecovery::rcFinished ? job.New_ : job.Old_) << where;
                    EXPECT_FALSE(fs::exists(job.Extracted_)) << where;
                }
            } else {
                // The installer locks and recovers before it plans: it runs on
                // whatever the killed job left.
                if (fs::exists(job.Root_ / "neovane.xml"))
                    job.Run();
                else
                    installer::RecoverInstallation(job.Root_, installer::TAfterRollback::arKeepJob);
                EXPECT_EQ(SnapshotWithRunBits(job.Root_), job.New_) << where;
                EXPECT_FALSE(fs::exists(job.Extracted_)) << where;
            }
        }
    }
}

// Side files of an installer from before journals: a kept file whose
// original is missing is all that is left of it.
TEST(CopyTransaction, TheSweepPutsBackAnOrphanedOldFileAndRemovesTheRest)
{
    TTempDir dir;
    Put(dir / ".Tardigo.neovane-old-0123456789ABCDEF", "old program", fs::perms(0755));
    Put(dir / "sub" / "a", "a");
    Put(dir / "sub" / ".a.neovane-old-0123456789ABCDEF", "older a");
    Put(dir / "sub" / ".a.neovane-new-0123456789ABCDEF", "half a");
    Put(dir / ".neovane-like-a-side-file", "mine");
    EXPECT_EQ(installer::RecoverInstallation(dir.Path(), installer::TAfterRollback::arDropJob), TRecovery::rcNothing);
    EXPECT_EQ(SnapshotWithRunBits(dir.Path()), (TTree{{"Tardigo", "old program [x]"},
                                                      {"sub", "<folder>"},
                                                      {"sub/a", "a"},
                                                      {".neovane-like-a-side-file", "mine"}}));
}

TEST(JobFolder, OnlyAHexNamedFolderDirectlyInTheTemporaryFolder)
{
    TTempDir dir;
    const fs::path temp = fs::canonical(dir.Path());
    const std::string hex = "0123456789ABCDEF0123456789abcdef";
    fs::create_directories(temp / hex);
    fs::create_directories(temp / "home" / "Documents");
    fs::create_directory_symlink(temp / "home" / "Documents", temp / "FEDCBA9876543210FEDCBA9876543210");
    struct Case {
        fs::path folder;
        bool accepted;
    };
    const Case cases[] = {
        {temp / hex, true},
        {(temp / hex).string() + "/", true},
        {temp / "sub" / ".." / hex, true},
        {temp, false},
        {temp / "home" / "Documents", false},
        {temp / "home" / hex, false},
        {temp / (hex + "0"), false},
        {temp / "0123456789ABCDEF0123456789ABCDEG", false},
        {temp / "FEDCBA9876543210FEDCBA9876543210", false},
        {"/", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::IsJobExtractionFolder(c.folder, temp), c.accepted) << c.folder;
}

namespace {

// The real file system, but the n-th operation (and, when told, every one
// after it) fails with the given error, as a full disk (ENOSPC), a failing
// disk (EIO), a read-only mount (EROFS) or a second file system (EXDEV) would.
class TFailingFileSystem final : public installer::TFileSystem {
public:
    TFailingFileSystem(int failAt, int code, bool persistent) : FailAt_(failAt), Code_(code), Persistent_(persistent) {}

    void CopyFile(const fs::path& from, const fs::path& to) override
    {
        Check(to);
        Real_.CopyFile(from, to);
    }
    void HardLink(const fs::path& from, const fs::path& to) override
    {
        Check(to);
        Real_.HardLink(from, to);
    }
    void Rename(const fs::path& from, const fs::path& to) override
    {
        Check(to);
        Real_.Rename(from, to);
    }
    void Remove(const fs::path& path) override
    {
        Check(path);
        Real_.Remove(path);
    }
    void CreateFolder(const fs::path& folder) override
    {
        Check(folder);
        Real_.CreateFolder(folder);
    }
    void AddPermissions(const fs::path& path, fs::perms bits) override
    {
        Check(path);
        Real_.AddPermissions(path, bits);
    }
    // Only counted: what a sync makes durable matters after a power cut,
    // which no test makes, and hundreds of jobs would wait for the disk.
    void SyncFile(const fs::path& file) override { Check(file); }
    void SyncFolder(const fs::path& folder) override { Check(folder); }
    // Whole or not at all, as the real one, but without its syncs.
    void WriteFile(const fs::path& file, std::string_view bytes) override
    {
        Check(file);
        const fs::path part = file.string() + ".test-part";
        testsupport::WriteFile(part, std::string(bytes));
        fs::rename(part, file);
    }

    int Calls = 0;
    bool Failed = false;

private:
    void Check(const fs::path& path)
    {
        ++Calls;
        if (Calls == FailAt_ || (Persistent_ && Calls > FailAt_)) {
            Failed = true;
            throw fs::filesystem_error("injected", path, std::error_code(Code_, std::generic_category()));
        }
    }

    installer::TFileSystem& Real_ = installer::RealFileSystem();
    int FailAt_;
    int Code_;
    bool Persistent_;
};

class TUseFileSystem {
public:
    explicit TUseFileSystem(installer::TFileSystem& fileSystem) { installer::SetFileSystem(&fileSystem); }
    ~TUseFileSystem() { installer::SetFileSystem(nullptr); }
    TUseFileSystem(const TUseFileSystem&) = delete;
    TUseFileSystem& operator=(const TUseFileSystem&) = delete;
};

// The installation's own files: what a user would see of it, without the
// job's hand-off file and module lists, which a job moves on purpose, and
// without the hidden files that the next start's clean-up removes.
TTree Installed(const TTree& tree)
{
    TTree installed;
    for (const auto& [name, content] : tree) {
        const std::string file = fs::path(name).filename().string();
        if (name != "neovane.xml" && name != "neovane.dou" && name != "neovane.dou.new" && name != ".neovane-journal" &&
            !installer::IsSideName(file))
            installed.emplace(name, content);
    }
    return installed;
}

} // namespace

// Every operation of a job fails in turn, once or from then on: the
// installation stays wholly old or becomes wholly new, the journal stays for
// as long as a failure keeps the job from being undone, and the message names
// the installed file and the system's cause, never a hidden side name.
TEST(CopyTransaction, AFailureAtAnyStepLeavesOldOrNewAndSaysWhatAndWhy)
{
    int operations = 0;
    {
        TUpdateJob job;
        TFailingFileSystem counting(0, 0, false);
        const TUseFileSystem use(counting);
        job.Run();
        operations = counting.Calls;
        ASSERT_EQ(SnapshotWithRunBits(job.Root_), job.New_);
    }
    ASSERT_GT(operations, 20);

    for (const int code : {ENOSPC, EIO, EROFS, EXDEV}) {
        for (const bool persistent : {false, true}) {
            for (int failAt = 1; failAt <= operations; ++failAt) {
                TUpdateJob job;
                TRecordingView view;
                {
                    TFailingFileSystem failing(failAt, code, persistent);
                    const TUseFileSystem use(failing);
                    installer::TInstallerFlow flow(view, job.Root_);
                    flow.ReadHandOffFile();
                }
                const std::string where = std::string(std::strerror(code)) + (persistent ? " from" : " at") +
                                          " operation " + std::to_string(failAt);
                const TTree now = SnapshotWithRunBits(job.Root_);
                const bool journal = fs::exists(installer::TInstallJournal::PathIn(job.Root_));
                const auto error = std::find_if(view.Events.begin(), view.Events.end(),
                                                [](const std::string& event) { return event.starts_with("error:"); });
                if (error != view.Events.end()) {
                    EXPECT_NE(error->find(std::strerror(code)), std::string::npos) << where << ": " << *error;
                    const std::string named = error->substr(error->rfind('\n') + 1);
                    EXPECT_TRUE(named.starts_with(job.Root_.string())) << where << ": " << *error;
                    EXPECT_EQ(named.find(".neovane-new-"), std::string::npos) << where << ": " << *error;
                    EXPECT_EQ(named.find(".neovane-old-"), std::string::npos) << where << ": " << *error;
                    if (!journal) {
                        EXPECT_EQ(now, job.Planned_) << where;
                    }
                } else {
                    EXPECT_EQ(Installed(now), Installed(job.New_)) << where;
                }
                // Whatever is left, the next start resolves it; until then the
                // journal says what there is to resolve.
                const TRecovery recovered =
                    installer::RecoverInstallation(job.Root_, installer::TAfterRollback::arKeepJob);
                EXPECT_EQ(recovered != TRecovery::rcNothing || !journal, true) << where;
                const TTree after = SnapshotWithRunBits(job.Root_);
                EXPECT_FALSE(fs::exists(installer::TInstallJournal::PathIn(job.Root_))) << where;
                EXPECT_TRUE(Installed(after) == Installed(job.Old_) || Installed(after) == Installed(job.New_))
                    << where;
                for (const auto& [name, content] : after)
                    EXPECT_FALSE(installer::IsSideName(fs::path(name).filename().string())) << where << ": " << name;
            }
        }
    }
}

// A roll-back that cannot put a file back keeps its journal, and so the
// kept old file, until a later start can; the sweep never takes the kept
// copy away in between.
TEST(CopyTransaction, AFailedRollBackKeepsItsJournalAndTheKeptFiles)
{
    TUpdateJob job;
    {
        TCopyTransaction copy(job.Root_);
        job.Begin(copy);
        for (std::size_t i = 0; i < copy.Journal().Files.size(); ++i)
            copy.Apply(i);
        TFailingFileSystem readOnly(1, EROFS, true);
        const TUseFileSystem use(readOnly);
        EXPECT_FALSE(copy.Rollback());
    }
    EXPECT_TRUE(fs::exists(installer::TInstallJournal::PathIn(job.Root_)));
    {
        TFailingFileSystem readOnly(1, EROFS, true);
        const TUseFileSystem use(readOnly);
        EXPECT_EQ(installer::RecoverInstallation(job.Root_, installer::TAfterRollback::arDropJob), TRecovery::rcFailed);
    }
    EXPECT_TRUE(fs::exists(installer::TInstallJournal::PathIn(job.Root_)));
    EXPECT_TRUE(installer::IsInterrupted(TRecovery::rcFailed, job.Root_));
    EXPECT_EQ(installer::RecoverInstallation(job.Root_, installer::TAfterRollback::arKeepJob), TRecovery::rcRolledBack);
    EXPECT_EQ(SnapshotWithRunBits(job.Root_), job.Planned_);
}

// A journal of a newer installer, or one with a line it does not know, may
// name files that only its writer can put back: nothing is touched, and the
// installer stops with its message instead of planning over it.
TEST(CopyTransaction, AnUnreadableJournalStopsEverythingAndTouchesNothing)
{
    for (const std::string& journal :
         {std::string("neovane-journal 2\nstate copying\ntoken 0123456789ABCDEF\nend\n"),
          std::string("neovane-journal 1\nstate copying\ntoken 0123456789ABCDEF\nrename a.txt\nend\n")}) {
        TUpdateJob job;
        Put(job.Root_ / ".a.txt.neovane-old-0123456789ABCDEF", "older a");
        WriteFile(installer::TInstallJournal::PathIn(job.Root_), journal);
        const TTree before = SnapshotWithRunBits(job.Root_);
        EXPECT_EQ(installer::RecoverInstallation(job.Root_, installer::TAfterRollback::arDropJob),
                  TRecovery::rcUnreadable);
        EXPECT_TRUE(installer::IsInterrupted(TRecovery::rcUnreadable, job.Root_));
        EXPECT_EQ(SnapshotWithRunBits(job.Root_), before);

        TRecordingView view;
        installer::TInstallerFlow flow(view, job.Root_);
        flow.ReadHandOffFile();
        EXPECT_TRUE(view.Has("error:An earlier update cannot be undone; its record " +
                             installer::TInstallJournal::PathIn(job.Root_).string() + " is kept."));
        EXPECT_EQ(view.Events.back(), "allow-close");
        EXPECT_EQ(SnapshotWithRunBits(job.Root_), before);
    }
}
