#pragma once

#include "installer/InstallerView.h"
#include "installer/JobFolder.h"
#include "installer/Recovery.h"
#include "platform/Clock.h"
#include "platform/Processes.h"
#include "xmlstore/HandOff.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace installer {

class TCopyTransaction;

inline constexpr const char* DamageMessage = "Die Update Informations Datei ist besch\xC3\xA4"
                                             "digt. Das Update kann nicht installiert werden.";
inline constexpr const char* CleanUpTextName = "sDeleteTempFile";
// The job's program could not run after the copy; "%s" is its path.
inline constexpr const char* NotRunnableTextName = "sProgramNotRunnable";
// A job cut short before could not be undone; "%s" is its journal's path.
inline constexpr const char* RecoveryFailedTextName = "sRecoveryFailed";
inline constexpr std::chrono::milliseconds EndApplicationTimeout{1000};

// Whether the installer has a job: a hand-off file beside its executable.
bool HasHandOffFile(const std::filesystem::path& ownFolder);

// Whether a job's extraction folder would take more than the update with it
// when it is deleted after the copy: a file system root, a folder that is or
// holds an installation or a home folder, or a folder inside an installation.
// Paths are compared after resolving ".", ".." and links; an empty path names
// no folder and is not refused.
bool IsUnsafeExtractionFolder(const std::filesystem::path& extracted,
                              const std::vector<std::filesystem::path>& installations,
                              const std::vector<std::filesystem::path>& homes);

// One installation job: read the hand-off file, wait for the application to
// end (or end it on request), copy the unpacked files over the installation,
// clean up, promote the module list and start the application again. Runs on
// the window's thread; the window is reached only through the view.
class TInstallerFlow {
public:
    // `clock` paces the wait for the application to end.
    TInstallerFlow(TInstallerView& view, std::filesystem::path ownFolder,
                   platform::TClock& clock = platform::SystemClock());
    ~TInstallerFlow();
    TInstallerFlow(const TInstallerFlow&) = delete;
    TInstallerFlow& operator=(const TInstallerFlow&) = delete;

    // The whole job; returns when the window was closed or the job stopped.
    void ReadHandOffFile();
    void WaitAndInstall();
    bool IsApplicationRunning();
    void InstallFiles();
    // Copies a folder tree over another. All or nothing: when a file cannot be
    // copied, every change made so far is undone and the system error raised.
    void CopyFolder(const std::filesystem::path& source, const std::filesystem::path& destination);
    void PromoteInstalledList();
    void StepProgress(const std::string& text);
    static void DeleteFolder(const std::filesystem::path& folder);
    void FinishInstallation();
    // The button that ends the running application; held for up to a second.
    void btnCloseNowClick();

    const xmlstore::THandOff& Job() const { return Job_; }

private:
    // False when the job was undone because its program could not run.
    bool CopyFolder(const std::filesystem::path& source, const std::filesystem::path& destination,
                    TCopyTransaction& transaction);
    void ShowSystemError(const std::system_error& error);
    // The product's text `textName` with the path in place of its "%s".
    void ShowErrorNaming(const char* textName, const std::string& path);
    bool IsSafeJob() const;

    TInstallerView& View_;
    platform::TClock& Clock_;
    std::filesystem::path OwnFolder_;
    xmlstore::THandOff Job_;
    std::unique_ptr<TJobFolder> Folder_;
    platform::TProcessId RunningId_ = 0;
    int ProgressMax_ = 0;
    int ProgressPosition_ = 0;
};

} // namespace installer
