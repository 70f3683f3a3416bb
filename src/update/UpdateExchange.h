#pragma once

#include "update/FileSets.h"
#include "update/HttpClient.h"
#include "update/NeovaneView.h"
#include "update/Text.h"

#include <cstdint>
#include <functional>
#include <string>

namespace update {

// The conversation with the update server: the base address, the values put
// into the server's templates, and the four requests of a search, which end
// with the archive's address and the server's module list. Runs over the
// session's HTTP client.
class TUpdateExchange {
public:
    explicit TUpdateExchange(THttpClient& http);
    TUpdateExchange(const TUpdateExchange&) = delete;
    TUpdateExchange& operator=(const TUpdateExchange&) = delete;

    void SetServerUrl(const std::string& url);
    const std::string& BaseServerUrl() const { return ServerUrl_; }
    void SetUpdateUser(const std::string& user) { UpdateUser_ = user; }
    void SetProductId(std::int32_t id) { ProductId_ = id; }
    void SetLanguage(const std::string& language) { Language_ = language; }
    const std::string& Language() const { return Language_; }
    // The installed-module list that travels to the server.
    void SetInstalledList(const TLines& lines) { InstalledList_ = lines; }
    // A new session starts without the cookies of an earlier one.
    void ClearCookies();

    // Requests 1 to 4, with their progress on the view. Leaves DownloadUrl and
    // AnswerList; throws on every failure, keeping what it stored before.
    void RequestSearch(TNeovaneView& view);

    std::string ReplacePlaceholders(const std::string& text) const;
    // The same with every substituted value encoded as one query component.
    std::string ReplacePlaceholdersInAddress(const std::string& text) const;
    std::string GetText(const std::string& url);
    static void CheckMaintenance(const std::string& text);
    std::string GetServerUrl(int kind);

    const std::string& DownloadUrl() const { return DownloadUrl_; }
    const TLines& AnswerList() const { return AnswerList_; }
    std::int32_t TransferRate() const { return TransferRate_; }
    void SetTransferRate(std::int32_t rate);
    TModuleReleases ModuleReleases() const { return ModuleReleases_; }
    TFileTypes FileTypes() const { return FileTypes_; }

private:
    std::string ReplacePlaceholders(const std::string& text,
                                    const std::function<std::string(std::string)>& encode) const;
    TFormFields ParseForm(const TLines& lines) const;
    std::string NotFoundMessage(const TLines& answer) const;

    THttpClient& Http_;
    std::string ServerUrl_;
    std::string UpdateUser_;
    std::int32_t ProductId_ = 0;
    std::string Language_;
    int VersionMajor_ = 0;
    int VersionMinor_ = 0;
    TModuleReleases ModuleReleases_;
    TFileTypes FileTypes_;
    TLines InstalledList_;
    std::string DownloadUrl_;
    TLines AnswerList_;
    std::int32_t TransferRate_ = 0;
};

} // namespace update
