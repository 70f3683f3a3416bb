#pragma once

#include <filesystem>
#include <string_view>

namespace installer {

// The file operations a job makes on the installation and its journal, one
// place for them all, so that a test can make any one of them fail as a full
// disk, a failing disk, a read-only mount or a second file system would. Each
// raises std::filesystem::filesystem_error with the system's error and the
// path it acted on.
class TFileSystem {
public:
    virtual ~TFileSystem() = default;

    // Replaces `to` by a copy of `from` with its permission bits.
    virtual void CopyFile(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    virtual void HardLink(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    virtual void Rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // A file or an empty folder; one that is not there is no failure.
    virtual void Remove(const std::filesystem::path& path) = 0;
    // One folder; an existing one is no failure.
    virtual void CreateFolder(const std::filesystem::path& folder) = 0;
    virtual void AddPermissions(const std::filesystem::path& path, std::filesystem::perms bits) = 0;
    virtual void SyncFile(const std::filesystem::path& file) = 0;
    virtual void SyncFolder(const std::filesystem::path& folder) = 0;
    // Replaces a file whole: the old or the new content after any crash.
    virtual void WriteFile(const std::filesystem::path& file, std::string_view bytes) = 0;
};

// The operating system's file system.
TFileSystem& RealFileSystem();
// What the installer uses: the real one unless a test set another.
TFileSystem& FileSystem();
// nullptr goes back to the real one.
void SetFileSystem(TFileSystem* fileSystem);

} // namespace installer
