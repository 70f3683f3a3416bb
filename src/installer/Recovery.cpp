#include "installer/Recovery.h"

#include "installer/CopyTransaction.h"
#include "installer/FileSystem.h"
#include "installer/InstallLock.h"
#include "platform/DurableFile.h"
#include "platform/TempFolder.h"
#include "xmlstore/HandOff.h"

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

// Each step of a recovery notes its failure and lets the others run: what
// could be put back is put back, and whatever is left is tried again at the
// next start, with the journal kept to say what it was.
class TSteps {
public:
    template <typename TAction>
    void Do(TAction action)
    {
        try {
            action();
        } catch (const std::system_error&) {
            Failed_ = true;
        }
    }
    bool Failed() const { return Failed_; }

private:
    bool Failed_ = false;
};

void RemoveIfThere(TSteps& steps, const fs::path& path)
{
    if (!Exists(path))
        return;
    TCopyTransaction::Step("unlink");
    steps.Do([&path] { FileSystem().Remove(path); });
}

void RemoveJobFolder(const fs::path& extracted)
{
    if (extracted.empty() || !platform::IsJobExtractionFolder(extracted))
        return;
    TCopyTransaction::Step("unlink");
    std::error_code ignored;
    fs::remove_all(extracted, ignored);
}

void PromoteInstalledList(TSteps& steps, const fs::path& root)
{
    if (!Exists(root / NewInstalledListName))
        return;
    TCopyTransaction::Step("rename");
    steps.Do([&root] {
        FileSystem().Rename(root / NewInstalledListName, root / InstalledListName);
        FileSystem().SyncFolder(root);
    });
}

// The committed job's own clean-up, in the order the installer does it.
bool FinishJob(const fs::path& root, const TInstallJournal& journal)
{
    TSteps steps;
    for (const TInstallJournal::TFile& file : journal.Files) {
        RemoveIfThere(steps, journal.Kept(root / file.Relative));
        RemoveIfThere(steps, journal.Keeping(root / file.Relative));
        RemoveIfThere(steps, journal.Fresh(root / file.Relative));
    }
    RemoveIfThere(steps, journal.HandOff);
    RemoveJobFolder(journal.Extracted);
    PromoteInstalledList(steps, root);
    return !steps.Failed();
}

// What a durable write of the journal, the hand-off file or the new module
// list leaves when it is cut short.
bool IsWriteLeftover(const fs::path& root, const std::string& name)
{
    return platform::IsCutWrite(name, TInstallJournal::PathIn(root).filename().string()) ||
           platform::IsCutWrite(name, xmlstore::HandOffFileName) || platform::IsCutWrite(name, NewInstalledListName);
}

// Side files that no journal speaks for: of a job whose journal is gone, or
// of an installer from before journals. A kept file whose original is missing
// is all that is left of that file, so it goes back in place. Runs only when
// no journal is left, since a kept file that a journal names may be the last
// copy of what the journal's roll-back still has to put back.
void Sweep(const fs::path& root)
{
    std::error_code error;
    std::vector<fs::path> found;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (IsSideName(name) || (it.depth() == 0 && IsWriteLeftover(root, name)))
            found.push_back(it->path());
    }
    TSteps steps;
    for (const fs::path& side : found) {
        const std::string name = side.filename().string();
        if (IsKeptName(name) && !Exists(side.parent_path() / SideTarget(name))) {
            TCopyTransaction::Step("rename");
            steps.Do([&side, &name] { FileSystem().Rename(side, side.parent_path() / SideTarget(name)); });
        } else {
            RemoveIfThere(steps, side);
        }
    }
}

void DropJob(const fs::path& root, const TInstallJournal& journal)
{
    TSteps steps;
    RemoveIfThere(steps, journal.HandOff);
    RemoveJobFolder(journal.Extracted);
    RemoveIfThere(steps, root / NewInstalledListName);
}

} // namespace

bool RollBack(const fs::path& root, const TInstallJournal& journal)
{
    TSteps steps;
    for (auto it = journal.Files.rbegin(); it != journal.Files.rend(); ++it) {
        const fs::path target = root / it->Relative;
        RemoveIfThere(steps, journal.Fresh(target));
        RemoveIfThere(steps, journal.Keeping(target));
        if (it->Replaces) {
            // The kept file is made before the new one moves in: where it
            // exists it is the old file, and where it does not, the old file
            // never left.
            // A kept link to the very file that still stands there (the job
            // died before the new file moved in) is only removed: a rename
            // between two names of one file does nothing.
            if (const fs::path kept = journal.Kept(target); Exists(kept)) {
                std::error_code same;
                if (fs::equivalent(kept, target, same)) {
                    RemoveIfThere(steps, kept);
                } else {
                    TCopyTransaction::Step("rename");
                    steps.Do([&kept, &target] { FileSystem().Rename(kept, target); });
                }
            }
        } else {
            RemoveIfThere(steps, target);
        }
    }
    for (auto it = journal.Folders.rbegin(); it != journal.Folders.rend(); ++it) {
        std::error_code ignored;
        if (Exists(root / *it) && fs::is_empty(root / *it, ignored)) {
            TCopyTransaction::Step("rmdir");
            steps.Do([&root, &it] { FileSystem().Remove(root / *it); });
        }
    }
    // The renames must be on disk before the journal that could redo them goes.
    steps.Do([&root, &journal] {
        for (const fs::path& folder : journal.FileFolders(root)) {
            if (folder == root || Exists(folder))
                FileSystem().SyncFolder(folder);
        }
    });
    return !steps.Failed();
}

TRecovery RecoverHeld(const fs::path& root, TAfterRollback after)
{
    TRecovery result = TRecovery::rcNothing;
    if (const std::optional<TInstallJournal> journal = TInstallJournal::Load(root)) {
        bool done = false;
        if (journal->State == TInstallJournal::TState::jsCommitted) {
            done = FinishJob(root, *journal);
            result = TRecovery::rcFinished;
        } else {
            done = RollBack(root, *journal);
            if (done && after == TAfterRollback::arDropJob)
                DropJob(root, *journal);
            result = TRecovery::rcRolledBack;
        }
        if (!done)
            return TRecovery::rcFailed;
        TCopyTransaction::Step("unlink");
        try {
            TInstallJournal::Remove(root);
        } catch (const std::system_error&) {
            return TRecovery::rcFailed;
        }
    } else if (TInstallJournal::Exists(root)) {
        // Written by a newer installer, or damaged: it may name files that
        // only it can put back, so nothing is touched.
        return TRecovery::rcUnreadable;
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
    if (!lock.Held()) {
        // A user who may not change the installation has nothing to recover
        // unless a job was cut short; then it is not theirs to run on.
        if (lock.State() == TInstallLock::TState::lsDenied && !TInstallJournal::Exists(root))
            return TRecovery::rcNothing;
        return TRecovery::rcBusy;
    }
    return RecoverHeld(root, after);
}

bool IsInterrupted(TRecovery result, const fs::path& root)
{
    switch (result) {
    case TRecovery::rcFailed:
    case TRecovery::rcUnreadable:
        return true;
    case TRecovery::rcBusy:
        return TInstallJournal::Exists(root);
    default:
        return false;
    }
}

} // namespace installer
