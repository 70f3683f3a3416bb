#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace installer {

// What a copy over the installation is about to do, written beside it before
// the first change, so that whoever starts next can undo or finish the job.
// Paths of the installation are relative to it, so a moved installation is
// still understood.
struct TInstallJournal {
    enum class TState { jsCopying, jsCommitted };

    struct TFile {
        std::filesystem::path Relative;
        bool Replaces = false; // a file stood there when the job was planned
    };

    TState State = TState::jsCopying;
    std::string Token;
    std::filesystem::path Extracted;
    std::filesystem::path HandOff;
    // The program that must be able to run after the copy; may be empty.
    std::filesystem::path Program;
    std::vector<std::filesystem::path> Folders; // created by the job, parents first
    std::vector<TFile> Files;

    // Writes the journal so that a reader sees the old or the new text whole,
    // and only returns once it is on disk; raises when it cannot.
    void Save(const std::filesystem::path& root) const;
    // Nothing when there is no journal or it cannot be understood (Exists
    // tells the two apart).
    static std::optional<TInstallJournal> Load(const std::filesystem::path& root);
    static bool Exists(const std::filesystem::path& root);
    // Raises when the journal cannot be removed for good.
    static void Remove(const std::filesystem::path& root);
    static std::filesystem::path PathIn(const std::filesystem::path& root);

    // The folders that hold the job's files, `root` first, each once: the
    // ones whose names a commit or a roll-back makes durable.
    std::vector<std::filesystem::path> FileFolders(const std::filesystem::path& root) const;

    // The names beside a file under which the job writes the new content and
    // keeps the old one; hidden, and recognisable by the sweep.
    std::filesystem::path Fresh(const std::filesystem::path& target) const;
    std::filesystem::path Kept(const std::filesystem::path& target) const;
    std::filesystem::path Keeping(const std::filesystem::path& target) const;
};

// Whether a file name is one of the side names above, of any job.
bool IsSideName(const std::string& fileName);
// The file that a side name stands beside.
std::string SideTarget(const std::string& fileName);
// Whether a side name keeps an old file (which may be all that is left of it).
bool IsKeptName(const std::string& fileName);

} // namespace installer
