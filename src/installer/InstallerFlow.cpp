#include "installer/InstallerFlow.h"

#include "installer/CopyTransaction.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <thread>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace installer {

namespace fs = std::filesystem;

namespace {

constexpr auto WaitInterval = std::chrono::milliseconds(10);

bool EqualIgnoringCase(std::string_view a, std::string_view b)
{
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&fold](char x, char y) { return fold(x) == fold(y); });
}

// An empty path names no folder: it must never turn into the file system's
// root by gaining a separator.
bool NamesFolder(const std::string& path)
{
    return !path.empty();
}

// The folder itself, absolute, with links and dot entries resolved as far as
// it exists, and without a trailing separator.
fs::path Resolved(const fs::path& folder)
{
    std::error_code error;
    const fs::path absolute = fs::absolute(folder, error);
    fs::path resolved = fs::weakly_canonical(absolute, error);
    if (error)
        resolved = absolute.lexically_normal();
    if (!resolved.has_filename() && resolved.has_relative_path())
        resolved = resolved.parent_path();
    return resolved;
}

bool IsWithin(const fs::path& inner, const fs::path& outer)
{
    const auto [stop, ignored] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return stop == outer.end();
}

std::vector<fs::path> HomeFolders()
{
    std::vector<fs::path> homes;
#ifdef _WIN32
    if (const char* profile = std::getenv("USERPROFILE"))
        homes.emplace_back(profile);
#else
    if (const char* home = std::getenv("HOME"))
        homes.emplace_back(home);
    if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr)
        homes.emplace_back(user->pw_dir);
#endif
    return homes;
}

} // namespace

bool IsUnsafeExtractionFolder(const fs::path& extracted, const std::vector<fs::path>& installations,
                              const std::vector<fs::path>& homes)
{
    if (extracted.empty())
        return false;
    const fs::path folder = Resolved(extracted);
    if (!folder.has_relative_path())
        return true;
    for (const fs::path& installation : installations) {
        if (installation.empty())
            continue;
        const fs::path installed = Resolved(installation);
        if (IsWithin(installed, folder) || IsWithin(folder, installed))
            return true;
    }
    for (const fs::path& home : homes) {
        if (!home.empty() && IsWithin(Resolved(home), folder))
            return true;
    }
    return false;
}

bool HasHandOffFile(const fs::path& ownFolder)
{
    std::error_code ignored;
    return fs::exists(ownFolder / xmlstore::HandOffFileName, ignored);
}

TInstallerFlow::TInstallerFlow(TInstallerView& view, fs::path ownFolder) : FView(view), FOwnFolder(std::move(ownFolder))
{}

TInstallerFlow::~TInstallerFlow() = default;

void TInstallerFlow::ReadHandOffFile()
{
    try {
        FJob = xmlstore::LoadHandOff(FOwnFolder / xmlstore::HandOffFileName);
    } catch (const std::system_error& error) {
        // The job was read, but the file could not be written back: not a
        // damaged job, and none to begin while its file cannot be changed.
        ShowSystemError(error);
        FView.CloseWindow();
        return;
    } catch (const std::exception&) {
        FView.ShowMessage(DamageMessage);
        FView.CloseWindow();
        return;
    }
    if (!IsSafeJob()) {
        FView.ShowMessage(DamageMessage);
        FView.CloseWindow();
        return;
    }
    try {
        FView.SwitchLanguage(FJob.Language);
    } catch (const std::exception& error) {
        // The job does not begin; the window stays until it is closed.
        FView.ShowErrorBox(error.what());
        return;
    }
    WaitAndInstall();
}

// The extraction folder is deleted after the copy, so a job that names the
// installation (or a folder around it) as that folder would remove it.
bool TInstallerFlow::IsSafeJob() const
{
    std::vector<fs::path> installations{FOwnFolder};
    if (NamesFolder(FJob.ApplicationRootPath))
        installations.emplace_back(FJob.ApplicationRootPath);
    return !IsUnsafeExtractionFolder(FJob.ExtractedPath, installations, HomeFolders());
}

void TInstallerFlow::WaitAndInstall()
{
    while (IsApplicationRunning()) {
        FView.ShowPanel(TInstallerPanel::ipWaiting);
        std::this_thread::sleep_for(WaitInterval);
        FView.ProcessMessages();
    }
    FRunningId = 0;
    FView.ShowPanel(TInstallerPanel::ipInstall);
    InstallFiles();
}

// The process found by the last check is asked first: listing every process
// costs a path lookup each, and doing that a hundred times a second while one
// instance keeps running would keep a core busy for nothing.
bool TInstallerFlow::IsApplicationRunning()
{
    if (FRunningId != 0 && EqualIgnoringCase(platform::ExecutablePathOf(FRunningId), FJob.FileToStart))
        return true;
    FRunningId = 0;
    for (const platform::TProcessEntry& process : platform::RunningProcesses()) {
        if (EqualIgnoringCase(process.ExecutablePath, FJob.FileToStart)) {
            FRunningId = process.Id;
            return true;
        }
    }
    return false;
}

void TInstallerFlow::btnCloseNowClick()
{
    if (FRunningId != 0)
        platform::EndProcess(FRunningId, EndApplicationTimeout);
}

void TInstallerFlow::InstallFiles()
{
    try {
        CopyFolder(FJob.ExtractedPath, FJob.ApplicationRootPath);
    } catch (const std::system_error& error) {
        ShowSystemError(error);
        return;
    }
    StepProgress(FView.Text(CleanUpTextName));
    std::error_code ignored;
    fs::remove(FOwnFolder / xmlstore::HandOffFileName, ignored);
    DeleteFolder(FJob.ExtractedPath);
    StepProgress(FView.Text(CleanUpTextName));
    if (FProgressPosition < FProgressMax) {
        FProgressPosition = FProgressMax;
        FView.SetProgressPosition(FProgressPosition);
        FView.ProcessMessages();
    }
    FinishInstallation();
}

void TInstallerFlow::ShowSystemError(const std::system_error& error)
{
    const int code = error.code().value();
    FView.ShowErrorBox("Systemfehler.  Code: " + std::to_string(code) + ".\n" + error.code().message());
}

void TInstallerFlow::CopyFolder(const fs::path& source, const fs::path& destination)
{
    if (!NamesFolder(source.string()) || !NamesFolder(destination.string()))
        return;
    TCopyTransaction transaction;
    CopyFolderInto(source, destination, transaction);
    transaction.Commit();
}

void TInstallerFlow::CopyFolderInto(const fs::path& source, const fs::path& destination, TCopyTransaction& transaction)
{
    std::error_code error;
    if (!fs::is_directory(source, error))
        return;
    transaction.CreateFolder(destination);
    for (fs::directory_iterator it(source, error), end; it != end; it.increment(error)) {
        if (error)
            break;
        const fs::path name = it->path().filename();
        if (it->is_directory(error)) {
            CopyFolderInto(it->path(), destination / name, transaction);
        } else {
            StepProgress(name.string());
            transaction.CopyFile(it->path(), destination / name);
        }
    }
    if (error)
        throw fs::filesystem_error("cannot list folder", source, error);
}

void TInstallerFlow::StepProgress(const std::string& text)
{
    FView.SetFileLabel(text);
    FProgressMax = static_cast<int>(std::clamp<long long>(static_cast<long long>(FJob.FileCount) + 2, 0, INT_MAX));
    FView.SetProgressMax(FProgressMax);
    FProgressPosition = std::min(FProgressPosition + 1, FProgressMax);
    FView.SetProgressPosition(FProgressPosition);
    FView.ProcessMessages();
}

void TInstallerFlow::DeleteFolder(const fs::path& folder)
{
    if (!NamesFolder(folder.string()))
        return;
    std::error_code ignored;
    fs::remove_all(folder.has_filename() ? folder : folder.parent_path(), ignored);
}

void TInstallerFlow::FinishInstallation()
{
    if (NamesFolder(FJob.ApplicationRootPath)) {
        const fs::path root(FJob.ApplicationRootPath);
        const fs::path newList = root / "neovane.dou.new";
        std::error_code ignored;
        if (fs::exists(newList, ignored)) {
            fs::remove(root / "neovane.dou", ignored);
            fs::rename(newList, root / "neovane.dou", ignored);
        }
    }
    if (!FJob.FileToStart.empty())
        platform::StartDetached(FJob.FileToStart, FJob.Params);
    FView.CloseWindow();
}

} // namespace installer
