#pragma once

#include "installer/InstallJournal.h"
#include "installer/InstallLock.h"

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

    // Plans the copy of the extraction folder's tree onto the installation,
    // in the order the file system lists the entries; raises
    // std::system_error when an entry cannot be replaced. A finished job
    // removes the extraction folder and `handOff`.
    void Plan(const std::filesystem::path& extracted, const std::filesystem::path& handOff);
    const TInstallJournal& Journal() const { return Journal_; }

    // Writes the journal; nothing on disk changes before it.
    void Begin();
    // Creates the planned folders.
    void CreateFolders();
    // Replaces or adds one planned file (index into the journal's files).
    void Apply(std::size_t index);

    void Commit();
    void Rollback();
    // The job's clean-up is done: the journal goes.
    void Close();

private:
    std::filesystem::path Root_;
    TInstallJournal Journal_;
    std::unique_ptr<TInstallLock> Lock_;
    bool Begun_ = false;
    bool Committed_ = false;
    bool Finished_ = false;
};

} // namespace installer
