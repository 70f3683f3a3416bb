#pragma once

#include <filesystem>

namespace installer {

// A job's extraction folder, opened once and checked on the open descriptors
// of it and of everything below it: the folder and each entry must be the
// installing user's, not writable by anyone else, and plain files or folders.
// The copy then reads through the descriptor, so a folder swapped in under
// the same name after the check is never the one copied.
class TJobFolder {
public:
    enum class TState {
        jfUsable,
        jfMissing, // no folder by that name, or no name
        jfEmpty,   // no file to install below it
        jfForeign, // an entry is another user's, writable by others, or no plain file or folder
    };

    explicit TJobFolder(const std::filesystem::path& extracted);
    ~TJobFolder();
    TJobFolder(const TJobFolder&) = delete;
    TJobFolder& operator=(const TJobFolder&) = delete;

    TState State() const { return State_; }
    bool Usable() const { return State_ == TState::jfUsable; }
    // A path that reaches the opened folder itself, whatever its name now leads to.
    std::filesystem::path Source() const;

private:
    int Fd_ = -1;
    TState State_ = TState::jfMissing;
};

} // namespace installer
