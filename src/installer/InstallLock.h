#pragma once

#include <filesystem>

namespace installer {

// Keeps a second installer (or the program's start-up recovery) away from an
// installation while a job changes it. The lock is the system's lock on the
// folder itself, so it leaves no file behind and ends with its process,
// however that process ends.
class TInstallLock {
public:
    // Tries once; Held() tells whether the lock was had.
    explicit TInstallLock(const std::filesystem::path& root);
    ~TInstallLock();
    TInstallLock(const TInstallLock&) = delete;
    TInstallLock& operator=(const TInstallLock&) = delete;

    bool Held() const { return Fd_ >= 0; }

private:
    int Fd_ = -1;
};

} // namespace installer
