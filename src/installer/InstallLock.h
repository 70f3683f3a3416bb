#pragma once

#include <filesystem>
#include <memory>

namespace installer {

// Keeps a second installer (or the program's start-up recovery) away from an
// installation while a job changes it. The lock is the system's lock on a
// file inside the installation that only the installing user may open, so
// no other local user can take it; it ends with its process, however that
// process ends, and the file goes with the last holder. Within one process
// the lock is shared: the installer holds it from its start, and the job it
// runs takes it again.
class TInstallLock {
public:
    enum class TState {
        lsHeld,
        lsBusy,   // another process holds it
        lsDenied, // the lock file cannot be made or is not the user's (Error() says why)
    };

    // Tries once.
    explicit TInstallLock(const std::filesystem::path& root);
    ~TInstallLock();
    TInstallLock(const TInstallLock&) = delete;
    TInstallLock& operator=(const TInstallLock&) = delete;

    bool Held() const { return State_ == TState::lsHeld; }
    TState State() const { return State_; }
    int Error() const { return Error_; }

    static std::filesystem::path PathIn(const std::filesystem::path& root);

    struct THold;

private:
    TState State_ = TState::lsDenied;
    int Error_ = 0;
    std::shared_ptr<THold> Hold_;
};

} // namespace installer
