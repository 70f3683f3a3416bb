#include "installer/CopyTransaction.h"

#include "installer/FileSystem.h"
#include "installer/Recovery.h"

#include <algorithm>
#include <random>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace installer {

namespace fs = std::filesystem;

namespace {

TCopyTransaction::TStepHook& StepHook()
{
    static TCopyTransaction::TStepHook hook;
    return hook;
}

std::string RandomToken()
{
    std::random_device random;
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string token;
    for (int i = 0; i < 16; ++i)
        token += Hex[random() % 16];
    return token;
}

void ThrowIf(const std::error_code& error, const char* what, const fs::path& path)
{
    if (error)
        throw fs::filesystem_error(what, path, error);
}

#ifndef _WIN32
bool InGroup(gid_t group)
{
    if (group == ::getegid())
        return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int filled = ::getgroups(count, groups.data());
    return filled > 0 && std::find(groups.begin(), groups.begin() + filled, group) != groups.begin() + filled;
}
#endif

// Replacing a file goes through its folder, which would let a file that may
// not be written be swapped for one with a new owner and new permission bits.
// The system answers for ordinary users; the superuser may write anything, so
// for it the bits that the file's owner set for it decide, as a read-only file
// stops even an administrator's copy on Windows.
void RequireWritable(const fs::path& target)
{
#ifdef _WIN32
    std::error_code error;
    const fs::file_status status = fs::status(target, error);
    if (!error && fs::is_regular_file(status) && (status.permissions() & fs::perms::owner_write) == fs::perms::none)
        ThrowIf(std::make_error_code(std::errc::permission_denied), "cannot replace", target);
#else
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return;
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        ThrowIf(std::error_code(errno, std::generic_category()), "cannot replace", target);
    if (::geteuid() != 0)
        return;
    const mode_t bit = info.st_uid == 0 ? S_IWUSR : InGroup(info.st_gid) ? S_IWGRP : S_IWOTH;
    if ((info.st_mode & bit) == 0)
        ThrowIf(std::make_error_code(std::errc::permission_denied), "cannot replace", target);
#endif
}

// Keeps the old file under a second name without a moment in which the
// target is missing: a hard link where the file system has them, else a copy
// that gets its final name only once it is whole.
void Keep(const fs::path& target, const fs::path& kept, const fs::path& keeping)
{
    TCopyTransaction::Step("link");
    try {
        FileSystem().HardLink(target, kept);
        return;
    } catch (const fs::filesystem_error&) {
        // No hard links here (or across this mount): a copy does it.
    }
    TCopyTransaction::Step("copy");
    FileSystem().CopyFile(target, keeping);
    FileSystem().SyncFile(keeping);
    TCopyTransaction::Step("rename");
    FileSystem().Rename(keeping, kept);
}

// The failure of any step on a file, told with the file it was for and the
// system's cause, never with a side name the user has never seen.
[[noreturn]] void FailFor(const fs::path& target, const std::system_error& failure)
{
    throw fs::filesystem_error("cannot install", target, failure.code());
}

} // namespace

void TCopyTransaction::SetStepHook(TStepHook hook)
{
    StepHook() = std::move(hook);
}

void TCopyTransaction::Step(std::string_view operation)
{
    if (StepHook())
        StepHook()(operation);
}

TCopyTransaction::TCopyTransaction(fs::path root) : Root_(std::move(root))
{
    Journal_.Token = RandomToken();
}

TCopyTransaction::~TCopyTransaction()
{
    if (Begun_ && !Committed_)
        Rollback();
}

void TCopyTransaction::Lock()
{
    std::error_code error;
    fs::create_directories(Root_, error);
    ThrowIf(error, "cannot create folder", Root_);
    Lock_ = std::make_unique<TInstallLock>(Root_);
    if (Lock_->State() == TInstallLock::TState::lsBusy)
        ThrowIf(std::make_error_code(std::errc::device_or_resource_busy), "cannot lock", Root_);
    if (!Lock_->Held())
        ThrowIf(std::error_code(Lock_->Error(), std::generic_category()), "cannot lock", TInstallLock::PathIn(Root_));
}

TRecovery TCopyTransaction::Recover()
{
    // Leftovers of a job that died before are undone before this one is planned.
    return RecoverHeld(Root_, TAfterRollback::arKeepJob);
}

void TCopyTransaction::Plan(const fs::path& source, const fs::path& extracted, const fs::path& handOff)
{
    Source_ = source;
    Journal_.Extracted = extracted;
    Journal_.HandOff = handOff;
    std::error_code error;
    if (!fs::is_directory(source, error))
        return;
    // Breadth by folder, in the order the file system lists each folder.
    std::vector<fs::path> pending{fs::path()};
    while (!pending.empty()) {
        const fs::path relative = pending.front();
        pending.erase(pending.begin());
        const fs::path folder = relative.empty() ? source : source / relative;
        std::vector<fs::path> subfolders;
        for (fs::directory_iterator it(folder, error), end; it != end; it.increment(error)) {
            if (error)
                break;
            const fs::path name = relative.empty() ? it->path().filename() : relative / it->path().filename();
            const fs::path target = Root_ / name;
            const fs::file_status existing = fs::symlink_status(target, error);
            if (it->is_directory(error)) {
                if (!fs::exists(existing))
                    Journal_.Folders.push_back(name);
                else if (!fs::is_directory(fs::status(target, error)))
                    ThrowIf(std::make_error_code(std::errc::not_a_directory), "cannot create folder", target);
                subfolders.push_back(name);
            } else {
                if (fs::is_directory(existing))
                    ThrowIf(std::make_error_code(std::errc::is_a_directory), "cannot replace", target);
                RequireWritable(target);
                Journal_.Files.push_back({name, fs::exists(existing)});
            }
        }
        if (error)
            throw fs::filesystem_error("cannot list folder", folder, error);
        pending.insert(pending.end(), subfolders.begin(), subfolders.end());
    }
}

void TCopyTransaction::Begin()
{
    if (!Lock_ || !Lock_->Held())
        Lock();
    Step("journal");
    Journal_.Save(Root_);
    Begun_ = true;
}

void TCopyTransaction::CreateFolders()
{
    for (const fs::path& folder : Journal_.Folders) {
        Step("mkdir");
        try {
            FileSystem().CreateFolder(Root_ / folder);
        } catch (const std::system_error& failure) {
            FailFor(Root_ / folder, failure);
        }
    }
}

void TCopyTransaction::Apply(std::size_t index)
{
    const TInstallJournal::TFile& file = Journal_.Files.at(index);
    const fs::path source = Source_ / file.Relative;
    const fs::path target = Root_ / file.Relative;
    const fs::path fresh = Journal_.Fresh(target);
    try {
        Step("copy");
        FileSystem().CopyFile(source, fresh);
        // A maker's archive that lost the run bits of a program must not leave
        // the installation unable to start: a file keeps the run bits of the one
        // it replaces.
        std::error_code error;
        const fs::file_status old = fs::symlink_status(target, error);
        if (file.Replaces && fs::is_regular_file(old)) {
            const fs::perms runBits =
                old.permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
            if (runBits != fs::perms::none)
                FileSystem().AddPermissions(fresh, runBits);
        }
        // A new file that is renamed into place must be whole on disk first, or
        // a crash of the machine could leave an empty program behind the rename.
        FileSystem().SyncFile(fresh);
        if (file.Replaces)
            Keep(target, Journal_.Kept(target), Journal_.Keeping(target));
        Step("rename");
        FileSystem().Rename(fresh, target);
    } catch (const std::system_error& failure) {
        FailFor(target, failure);
    }
}

void TCopyTransaction::Commit()
{
    // The new names must be on disk before the journal says they are.
    for (const fs::path& folder : Journal_.FileFolders(Root_))
        FileSystem().SyncFolder(folder);
    Step("journal");
    Journal_.State = TInstallJournal::TState::jsCommitted;
    Journal_.Save(Root_);
    Committed_ = true;
    for (const TInstallJournal::TFile& file : Journal_.Files) {
        const fs::path kept = Journal_.Kept(Root_ / file.Relative);
        std::error_code error;
        if (fs::exists(fs::symlink_status(kept, error))) {
            Step("unlink");
            // A kept file that stays is removed by the clean-up of the next start.
            try {
                FileSystem().Remove(kept);
            } catch (const std::system_error&) {}
        }
    }
}

bool TCopyTransaction::Rollback()
{
    if (!Begun_ || Finished_)
        return true;
    Finished_ = true;
    if (!RollBack(Root_, Journal_))
        return false;
    Step("unlink");
    try {
        TInstallJournal::Remove(Root_);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void TCopyTransaction::Close()
{
    if (!Begun_ || Finished_)
        return;
    Finished_ = true;
    Step("unlink");
    TInstallJournal::Remove(Root_);
}

} // namespace installer
