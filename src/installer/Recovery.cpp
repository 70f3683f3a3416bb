#include "installer/Recovery.h"

#include "installer/CopyTransaction.h"
#include "installer/InstallLock.h"
#include "platform/TempFolder.h"

#include <string>
#include <system_error>

namespace installer {

namespace fs = std::filesystem;

namespace {

bool Exists(const fs::path& path)
{
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

void RemoveIfThere(const fs::path& path)
{
    if (!Exists(path))
        return;
    TCopyTransaction::Step("unlink");
    std::error_code ignored;
    fs::remove(path, ignored);
}

void RemoveJobFolder(const fs::path& extracted)
{
    if (extracted.empty() || !platform::IsJobExtractionFolder(extracted))
        return;
    TCopyTransaction::Step("unlink");
    std::error_code ignored;
    fs::remove_all(extracted, ignored);
}

void PromoteInstalledList(const fs::path& root)
{
    if (!Exists(root / NewInstalledListName))
        return;
    TCopyTransaction::Step("rename");
    std::error_code ignored;
    fs::rename(root / NewInstalledListName, root / InstalledListName, ignored);
}

// The committed job's own clean-up, in the order the installer does it.
void FinishJob(const fs::path& root, const TInstallJournal& journal)
{
    for (const TInstallJournal::TFile& file : journal.Files) {
        RemoveIfThere(journal.Kept(root / file.Relative));
        RemoveIfThere(journal.Keeping(root / file.Relative));
        RemoveIfThere(journal.Fresh(root / file.Relative));
    }
    RemoveIfThere(journal.HandOff);
    RemoveJobFolder(journal.Extracted);
    PromoteInstalledList(root);
}

// Side files that no journal speaks for: of a job whose journal is gone, or
// of an installer from before journals. A kept file whose original is missing
// is all that is left of that file, so it goes back in place.
void Sweep(const fs::path& root)
{
    std::error_code error;
    std::vector<fs::path> found;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        if (IsSideName(it->path().filename().string()))
            found.push_back(it->path());
    }
    for (const fs::path& side : found) {
        const std::string name = side.filename().string();
        const fs::path target = side.parent_path() / SideTarget(name);
        std::error_code ignored;
        if (IsKeptName(name) && !Exists(target)) {
            TCopyTransaction::Step("rename");
            fs::rename(side, target, ignored);
        } else {
            RemoveIfThere(side);
        }
    }
}

void DropJob(const fs::path& root, const TInstallJournal& journal)
{
    RemoveIfThere(journal.HandOff);
    RemoveJobFolder(journal.Extracted);
    RemoveIfThere(root / NewInstalledListName);
}

} // namespace

void RollBack(const fs::path& root, const TInstallJournal& journal)
{
    for (auto it = journal.Files.rbegin(); it != journal.Files.rend(); ++it) {
        const fs::path target = root / it->Relative;
        RemoveIfThere(journal.Fresh(target));
        RemoveIfThere(journal.Keeping(target));
        if (it->Replaces) {
            // The kept file is made before the new one moves in: where it
            // exists it is the old file, and where it does not, the old file
            // never left.
            if (Exists(journal.Kept(target))) {
                TCopyTransaction::Step("rename");
                std::error_code ignored;
                fs::rename(journal.Kept(target), target, ignored);
            }
        } else {
            RemoveIfThere(target);
        }
    }
    for (auto it = journal.Folders.rbegin(); it != journal.Folders.rend(); ++it) {
        std::error_code ignored;
        if (Exists(root / *it) && fs::is_empty(root / *it, ignored)) {
            TCopyTransaction::Step("rmdir");
            fs::remove(root / *it, ignored);
        }
    }
}

TRecovery RecoverHeld(const fs::path& root, TAfterRollback after)
{
    TRecovery result = TRecovery::rcNothing;
    if (const std::optional<TInstallJournal> journal = TInstallJournal::Load(root)) {
        if (journal->State == TInstallJournal::TState::jsCommitted) {
            FinishJob(root, *journal);
            result = TRecovery::rcFinished;
        } else {
            RollBack(root, *journal);
            if (after == TAfterRollback::arDropJob)
                DropJob(root, *journal);
            result = TRecovery::rcRolledBack;
        }
        TCopyTransaction::Step("unlink");
        TInstallJournal::Remove(root);
    } else if (Exists(TInstallJournal::PathIn(root))) {
        // A journal that cannot be read speaks for nothing; the sweep below
        // still puts back every file that was moved aside.
        TInstallJournal::Remove(root);
    }
    Sweep(root);
    return result;
}

TRecovery RecoverInstallation(const fs::path& root, TAfterRollback after)
{
    std::error_code error;
    if (root.empty() || !fs::is_directory(root, error))
        return TRecovery::rcNothing;
    const TInstallLock lock(root);
    if (!lock.Held())
        return TRecovery::rcBusy;
    return RecoverHeld(root, after);
}

} // namespace installer
