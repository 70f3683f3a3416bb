#pragma once

#include "installer/InstallJournal.h"
#include "installer/InstallLock.h"
#include "installer/Recovery.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace installer {

// Copies a folder tree over an installation so that no file of it is ever
// missing and a process that dies half-way can be undone by the next start.
// Every change is planned first and written to a journal beside the
// installation; then each file is written under a side name, the file it
// replaces is kept by a hard link (or a copy), and the new file is renamed
// over the old one. Commit marks the journal done and drops the kept files;
// Close removes the journal once the job's clean-up is over. Destroying a
// transaction that was not committed rolls it back.
class TCopyTransaction {
public:
    // `root` is the installation; the journal and the lock live there.
    explicit TCopyTransaction(std::filesystem::path root);
    ~TCopyTransaction();
    TCopyTransaction(const TCopyTransaction&) = delete;
    TCopyTransaction& operator=(const TCopyTransaction&) = delete;

    // Called before every change on disk, with a word for it. Lets a test end
    // the process between any two file operations; empty in the programs.
    using TStepHook = std::function<void(std::string_view operation)>;
    static void SetStepHook(TStepHook hook);
    static void Step(std::string_view operation);

    // Takes the installation's lock (held until the transaction ends); raises
    // std::system_error when another process holds it or it cannot be had.
    void Lock();
    // Undoes or finishes a job that died before, under the lock.
    TRecovery Recover();

    // Plans the copy of the tree below `source` (the extraction folder, or a
    // name for its open descriptor) onto the installation, in the order the
    // file system lists the entries; raises std::system_error when an entry
    // cannot be replaced. A finished job removes `extracted` and `handOff`.
    void Plan(const std::filesystem::path& source, const std::filesystem::path& extracted,
              const std::filesystem::path& handOff);
    const TInstallJournal& Journal() const { return Journal_; }

    // Writes the journal (taking the lock first if it is not held yet);
    // nothing on disk changes before it.
    void Begin();
    // Creates the planned folders.
    void CreateFolders();
    // Replaces or adds one planned file (index into the journal's files). A
    // failure is raised naming the installed file and the system's cause.
    void Apply(std::size_t index);

    void Commit();
    // False when a step failed: the journal then stays for the next start.
    bool Rollback();
    // The job's clean-up is done: the journal goes.
    void Close();

private:
    std::filesystem::path Root_;
    std::filesystem::path Source_;
    TInstallJournal Journal_;
    std::unique_ptr<TInstallLock> Lock_;
    bool Begun_ = false;
    bool Committed_ = false;
    bool Finished_ = false;
};

} // namespace installer
