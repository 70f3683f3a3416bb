#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace installer {

// Copies files over an installation so that a failure can be undone: each
// file is written under a temporary name beside its target and renamed into
// place, a file it replaces is first renamed aside, and the folders it needed
// are remembered. Rollback restores the replaced files and removes the added
// files and folders; Commit drops the files kept aside. Destroying a
// transaction that was neither committed nor rolled back rolls it back.
class TCopyTransaction {
public:
    TCopyTransaction();
    ~TCopyTransaction();
    TCopyTransaction(const TCopyTransaction&) = delete;
    TCopyTransaction& operator=(const TCopyTransaction&) = delete;

    // Creates the folder and any missing parents; raises std::system_error.
    void CreateFolder(const std::filesystem::path& folder);
    // Copies content and permission bits, overwriting a file that the user
    // may write but never a folder; raises std::system_error.
    void CopyFile(const std::filesystem::path& source, const std::filesystem::path& target);

    void Commit();
    void Rollback();

private:
    struct TChange {
        std::filesystem::path Target;
        std::filesystem::path Kept; // empty when the file is new
        bool Placed = false;
    };

    std::filesystem::path SideName(const std::filesystem::path& target, const char* role) const;

    std::string Token_;
    std::vector<TChange> Changes_;
    std::vector<std::filesystem::path> CreatedFolders_;
    bool Finished_ = false;
};

} // namespace installer
