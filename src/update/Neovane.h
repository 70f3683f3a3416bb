#pragma once

#include "update/FileSets.h"
#include "update/FinishState.h"
#include "update/HttpClient.h"
#include "update/Module.h"
#include "update/NeovaneView.h"
#include "update/Text.h"
#include "update/WizardAction.h"

#include <pugixml.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace update {

// The installer's file name on this platform.
#ifdef _WIN32
inline constexpr const char* InstallerFileName = "Neovane.exe";
#else
inline constexpr const char* InstallerFileName = "Neovane";
#endif

// One update session: the exchange with the update server, the module list,
// the download, the extraction and the hand-over to the installer. It drives
// its wizard only through TNeovaneView.
class TNeovane {
public:
    // Starts a program detached and without arguments; throws when it cannot.
    using TProgramStarter = std::function<void(const std::string& program)>;
    // The starter a session uses unless it is given another.
    static void StartDetachedProgram(const std::string& program);

    TNeovane();
    // A session on another HTTP client, for a stand-in transport.
    explicit TNeovane(std::unique_ptr<THttpClient> http);
    ~TNeovane();
    TNeovane(const TNeovane&) = delete;
    TNeovane& operator=(const TNeovane&) = delete;

    // Settings given by the main window before Execute.
    void SetProductTitle(const std::string& title) { ProductTitle_ = title; }
    void SetServerUrl(const std::string& url);
    const std::string& BaseServerUrl() const { return ServerUrl_; }
    void SetUpdateUser(const std::string& user) { UpdateUser_ = user; }
    void SetProductId(std::int32_t id) { ProductId_ = id; }
    void SetApplicationDir(const std::string& dir);
    const std::string& ApplicationDir() const { return ApplicationDir_; }
    void SetFileToStart(const std::string& file) { FileToStart_ = file; }
    void SetLanguage(const std::string& language) { Language_ = language; }
    void SetProxy(const std::string& server, int port, const std::string& user, const std::string& password);
    void SetProgramStarter(TProgramStarter starter) { StartProgram_ = std::move(starter); }
    // Longest wait for a connection and longest silence of the server (defaults 30 s and 60 s).
    void SetTimeouts(std::chrono::seconds connect, std::chrono::seconds idle) { Http_->SetTimeouts(connect, idle); }

    // Prepares, hands the session to the view and runs `showModal`, which
    // returns when the wizard has closed.
    void Execute(TNeovaneView& view, const std::function<void()>& showModal);
    // Binds the view without showing it; Execute does this itself.
    void AttachView(TNeovaneView& view);

    void Prepare();
    void PrepareInstalledList();
    void SearchUpdates();
    std::string ReplacePlaceholders(const std::string& text) const;
    // The same with every substituted value encoded as one query component.
    std::string ReplacePlaceholdersInAddress(const std::string& text) const;
    std::string GetText(const std::string& url);
    static void CheckMaintenance(const std::string& text);
    std::string GetServerUrl(int kind);
    void ParseAnswer();
    std::string InstalledAttribute(const std::string& id, const std::string& name) const;
    void DoAction(TWizardAction action);
    void Abort();
    void DownloadFile(const std::string& url, const std::string& fileName);
    void ExtractArchive();
    std::string NewExtractDir() const;
    void Finish();

    // Results and state, readable by the main window and the tests.
    const std::string& DownloadUrl() const { return DownloadUrl_; }
    const TLines& InstalledList() const { return InstalledList_; }
    const TLines& AnswerList() const { return AnswerList_; }
    void SetAnswerList(const TLines& lines) { AnswerList_ = lines; }
    const std::string& ArchiveFile() const { return ArchiveFile_; }
    const TLines& ExtractedFiles() const { return ExtractedFiles_; }
    const std::vector<std::unique_ptr<TModule>>& Modules() const { return Modules_; }
    bool UpdatesFound() const { return UpdatesFound_; }
    std::int32_t TransferRate() const { return TransferRate_; }
    void SetTransferRate(std::int32_t rate);
    TModuleReleases ModuleReleases() const { return ModuleReleases_; }
    TFileTypes FileTypes() const { return FileTypes_; }

private:
    void SearchStep();
    void DownloadStep();
    void RequestSearch();
    std::string ReplacePlaceholders(const std::string& text,
                                    const std::function<std::string(std::string)>& encode) const;
    TFormFields ParseForm(const TLines& lines) const;
    std::string NotFoundMessage(const TLines& answer) const;
    void ParseModule(const pugi::xml_node& node);
    void PutInstallerInPlace(const std::string& targetDir) const;
    void Fail(const std::string& message);
    TNeovaneView& View() const;

    std::string ProductTitle_;
    std::string ServerUrl_;
    std::unique_ptr<THttpClient> Http_;
    TNeovaneView* Wizard_ = nullptr;
    std::string DownloadUrl_;
    TLines InstalledList_;
    TLines AnswerList_;
    std::string ArchiveFile_;
    std::int32_t ProductId_ = 0;
    std::string UpdateUser_;
    std::string ApplicationDir_;
    std::string FileToStart_;
    std::unique_ptr<pugi::xml_document> InstalledDocument_;
    std::unique_ptr<pugi::xml_document> AnswerDocument_;
    bool UpdatesFound_ = false;
    TLines ExtractedFiles_;
    int ProxyPort_ = 0;
    std::string ProxyServer_;
    std::string ProxyPassword_;
    std::string ProxyUser_;
    std::int32_t TransferRate_ = 0;
    TLines RestartParams_;
    std::string Language_;
    int VersionMajor_ = 0;
    int VersionMinor_ = 0;
    TModuleReleases ModuleReleases_;
    TFileTypes FileTypes_;
    std::vector<std::unique_ptr<TModule>> Modules_;
    TProgramStarter StartProgram_;
    std::string PrepareFailure_;
};

} // namespace update
