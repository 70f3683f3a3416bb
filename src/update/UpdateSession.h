#pragma once

#include "update/HttpClient.h"
#include "update/ModuleList.h"
#include "update/NeovaneView.h"
#include "update/Text.h"
#include "update/UpdateExchange.h"
#include "update/WizardAction.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace update {

// The installer's file name on this platform.
#ifdef _WIN32
inline constexpr const char* InstallerFileName = "Neovane.exe";
#else
inline constexpr const char* InstallerFileName = "Neovane";
#endif
// How long a new installer may take to answer "--version".
inline constexpr std::chrono::seconds InstallerCheckTimeout{10};

// The steps the update wizard drives: the search over the exchange and the
// module list, the download, the extraction and the hand-over to the
// installer. It owns the HTTP client all of them share and reaches its wizard
// only through TNeovaneView.
class TUpdateSession {
public:
    // Starts a program detached and without arguments; throws when it cannot.
    using TProgramStarter = std::function<void(const std::string& program)>;
    // The starter a session uses unless it is given another.
    static void StartDetachedProgram(const std::string& program);

    TUpdateSession();
    // A session on another HTTP client, for a stand-in transport.
    explicit TUpdateSession(std::unique_ptr<THttpClient> http);
    ~TUpdateSession();
    TUpdateSession(const TUpdateSession&) = delete;
    TUpdateSession& operator=(const TUpdateSession&) = delete;

    TUpdateExchange& Exchange() { return Exchange_; }
    const TUpdateExchange& Exchange() const { return Exchange_; }
    const TModuleList& ModuleList() const { return ModuleList_; }

    void SetProductTitle(const std::string& title) { ProductTitle_ = title; }
    void SetApplicationDir(const std::string& dir);
    const std::string& ApplicationDir() const { return ApplicationDir_; }
    // The folder whose programs the system's package manager owns ("/usr";
    // "/usr/local" below it is the administrator's). A program there is
    // never updated in place, whoever runs it: tests point it elsewhere.
    void SetPackagedRoot(const std::string& root) { PackagedRoot_ = root; }
    void SetFileToStart(const std::string& file) { FileToStart_ = file; }
    void SetProgramStarter(TProgramStarter starter) { StartProgram_ = std::move(starter); }
    // Runs a new installer with "--version" and returns its answer, nothing
    // when it does not start; tests replace it.
    using TInstallerCheck = std::function<std::optional<std::string>(const std::string& program)>;
    void SetInstallerCheck(TInstallerCheck check) { RunInstallerCheck_ = std::move(check); }
    // Longest wait for a connection and longest silence of the server (defaults 30 s and 60 s).
    void SetTimeouts(std::chrono::seconds connect, std::chrono::seconds idle) { Http_->SetTimeouts(connect, idle); }

    // Prepares, hands the session to the view and runs `showModal`, which
    // returns when the wizard has closed.
    void Execute(TNeovaneView& view, const std::function<void()>& showModal);
    // Binds the view without showing it; Execute does this itself.
    void AttachView(TNeovaneView& view);

    void Prepare();
    // The search: ends with the module rows shown or with the error on the finish page.
    void SearchUpdates();
    void DoAction(TWizardAction action);
    void Abort();
    void DownloadFile(const std::string& url, const std::string& fileName);
    void ExtractArchive();
    std::string NewExtractDir() const;
    void Finish();
    // The wizard closed without Finish after a successful download: nobody
    // will install this session's job, so its folder goes, and its hand-off
    // file too unless another window has handed over a job of its own since.
    void DiscardHandOff();

    const std::string& ArchiveFile() const { return ArchiveFile_; }
    const TLines& ExtractedFiles() const { return ExtractedFiles_; }

private:
    void SearchStep();
    void DownloadStep();
    void PutInstallerInPlace();
    void RemoveEarlierJob() const;
    void RequireMarkedFiles(const std::string& targetDir) const;
    void Fail(const std::string& message);
    TNeovaneView& View() const;

    std::string ProductTitle_;
    std::unique_ptr<THttpClient> Http_;
    TUpdateExchange Exchange_;
    TModuleList ModuleList_;
    TNeovaneView* Wizard_ = nullptr;
    std::string ArchiveFile_;
    std::string ApplicationDir_;
    std::string PackagedRoot_ = "/usr";
    std::string FileToStart_;
    TLines ExtractedFiles_;
    std::string ExtractedDir_;
    TProgramStarter StartProgram_;
    TInstallerCheck RunInstallerCheck_;
    std::string PrepareFailure_;
};

} // namespace update
