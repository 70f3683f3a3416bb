#include "installer/InstallerFlow.h"

#include "installer/CopyTransaction.h"
#include "installer/FileSystem.h"
#include "installer/JobFolder.h"
#include "installer/Recovery.h"
#include "platform/TempFolder.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace installer {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t WaitIntervalUs = 10000;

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

bool IsRunnable(const std::string& program)
{
#ifdef _WIN32
    std::error_code ignored;
    return fs::is_regular_file(program, ignored);
#else
    return ::access(program.c_str(), X_OK) == 0;
#endif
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

TInstallerFlow::TInstallerFlow(TInstallerView& view, fs::path ownFolder, platform::TClock& clock)
    : View_(view), Clock_(clock), OwnFolder_(std::move(ownFolder))
{}

TInstallerFlow::~TInstallerFlow() = default;

void TInstallerFlow::ReadHandOffFile()
{
    try {
        Job_ = xmlstore::LoadHandOff(OwnFolder_ / xmlstore::HandOffFileName);
    } catch (const std::system_error& error) {
        // The job was read, but the file could not be written back: not a
        // damaged job, and none to begin while its file cannot be changed.
        ShowSystemError(error);
        View_.CloseWindow();
        return;
    } catch (const std::exception&) {
        View_.ShowMessage(DamageMessage);
        View_.CloseWindow();
        return;
    }
    // A job without its files would be promoted as installed and never be
    // offered again, and files that someone else could have changed are
    // none of the maker's: either way nothing of it is installed.
    if (IsSafeJob())
        Folder_ = std::make_unique<TJobFolder>(Job_.ExtractedPath);
    if (!Folder_ || !Folder_->Usable()) {
        View_.ShowMessage(DamageMessage);
        View_.CloseWindow();
        return;
    }
    try {
        View_.SwitchLanguage(Job_.Language);
    } catch (const std::exception& error) {
        // The job does not begin; the window stays until it is closed.
        View_.ShowErrorBox(error.what());
        View_.AllowClose();
        return;
    }
    WaitAndInstall();
}

// The extraction folder is deleted after the copy, so a job that names the
// installation (or a folder around it) as that folder would remove it.
bool TInstallerFlow::IsSafeJob() const
{
    std::vector<fs::path> installations{OwnFolder_};
    if (NamesFolder(Job_.ApplicationRootPath))
        installations.emplace_back(Job_.ApplicationRootPath);
    if (IsUnsafeExtractionFolder(Job_.ExtractedPath, installations, HomeFolders()))
        return false;
    // Only a folder that the program itself makes for a job is ever copied
    // from and deleted.
    return NamesFolder(Job_.ApplicationRootPath) && platform::IsJobExtractionFolder(Job_.ExtractedPath);
}

void TInstallerFlow::WaitAndInstall()
{
    while (IsApplicationRunning()) {
        View_.ShowPanel(TInstallerPanel::ipWaiting);
        Clock_.SleepMicroseconds(WaitIntervalUs);
        View_.ProcessMessages();
    }
    RunningId_ = 0;
    View_.ShowPanel(TInstallerPanel::ipInstall);
    InstallFiles();
}

// The process found by the last check is asked first: listing every process
// costs a path lookup each, and doing that a hundred times a second while one
// instance keeps running would keep a core busy for nothing.
bool TInstallerFlow::IsApplicationRunning()
{
    if (RunningId_ != 0 && EqualIgnoringCase(platform::ExecutablePathOf(RunningId_), Job_.FileToStart))
        return true;
    RunningId_ = 0;
    for (const platform::TProcessEntry& process : platform::RunningProcesses()) {
        if (EqualIgnoringCase(process.ExecutablePath, Job_.FileToStart)) {
            RunningId_ = process.Id;
            return true;
        }
    }
    return false;
}

void TInstallerFlow::btnCloseNowClick()
{
    if (RunningId_ != 0)
        platform::EndProcess(RunningId_, EndApplicationTimeout);
}

void TInstallerFlow::InstallFiles()
{
    TCopyTransaction transaction(Job_.ApplicationRootPath);
    try {
        // Lock, undo what a job cut short left, and only then plan: a plan
        // made before could name files that the recovery then puts back.
        transaction.Lock();
        if (const TRecovery recovered = transaction.Recover();
            recovered == TRecovery::rcFailed || recovered == TRecovery::rcUnreadable) {
            ShowErrorNaming(RecoveryFailedTextName, TInstallJournal::PathIn(Job_.ApplicationRootPath).string());
            View_.AllowClose();
            return;
        }
        if (!CopyFolder(Folder_->Source(), Job_.ApplicationRootPath, transaction))
            return;
    } catch (const std::system_error& error) {
        transaction.Rollback();
        ShowSystemError(error);
        View_.AllowClose();
        return;
    }
    StepProgress(View_.Text(CleanUpTextName));
    TCopyTransaction::Step("unlink");
    try {
        FileSystem().Remove(OwnFolder_ / xmlstore::HandOffFileName);
    } catch (const std::system_error&) {
        // The journal says the job is done; the next start removes the file.
    }
    Folder_.reset();
    DeleteFolder(Job_.ExtractedPath);
    StepProgress(View_.Text(CleanUpTextName));
    if (ProgressPosition_ < ProgressMax_) {
        ProgressPosition_ = ProgressMax_;
        View_.SetProgressPosition(ProgressPosition_);
        View_.ProcessMessages();
    }
    PromoteInstalledList();
    try {
        transaction.Close();
    } catch (const std::system_error&) {
        // Committed: the next start finishes the clean-up that failed here.
    }
    FinishInstallation();
}

void TInstallerFlow::ShowErrorNaming(const char* textName, const std::string& path)
{
    std::string text = View_.Text(textName);
    if (const std::size_t at = text.find("%s"); at != std::string::npos)
        text.replace(at, 2, path);
    View_.ShowErrorBox(text);
}

// The product's text names no file; the file it failed on follows on a line
// of its own, so that the user can tell what to look at.
void TInstallerFlow::ShowSystemError(const std::system_error& error)
{
    const int code = error.code().value();
    std::string text = "Systemfehler.  Code: " + std::to_string(code) + ".\n" + error.code().message();
    if (const auto* fileError = dynamic_cast<const fs::filesystem_error*>(&error);
        fileError != nullptr && !fileError->path1().empty())
        text += "\n" + fileError->path1().string();
    View_.ShowErrorBox(text);
}

void TInstallerFlow::CopyFolder(const fs::path& source, const fs::path& destination)
{
    TCopyTransaction transaction(destination);
    transaction.Lock();
    transaction.Recover();
    if (CopyFolder(source, destination, transaction))
        transaction.Close();
}

bool TInstallerFlow::CopyFolder(const fs::path& source, const fs::path& destination, TCopyTransaction& transaction)
{
    if (!NamesFolder(source.string()) || !NamesFolder(destination.string()))
        return true;
    transaction.Plan(source, Job_.ExtractedPath, OwnFolder_ / xmlstore::HandOffFileName);
    transaction.Begin();
    transaction.CreateFolders();
    const auto& files = transaction.Journal().Files;
    for (std::size_t i = 0; i < files.size(); ++i) {
        StepProgress(files[i].Relative.filename().string());
        transaction.Apply(i);
    }
    if (!Job_.FileToStart.empty() && !IsRunnable(Job_.FileToStart)) {
        transaction.Rollback();
        ShowErrorNaming(NotRunnableTextName, Job_.FileToStart);
        View_.AllowClose();
        return false;
    }
    transaction.Commit();
    return true;
}

void TInstallerFlow::StepProgress(const std::string& text)
{
    View_.SetFileLabel(text);
    ProgressMax_ = static_cast<int>(std::clamp<long long>(static_cast<long long>(Job_.FileCount) + 2, 0, INT_MAX));
    View_.SetProgressMax(ProgressMax_);
    ProgressPosition_ = std::min(ProgressPosition_ + 1, ProgressMax_);
    View_.SetProgressPosition(ProgressPosition_);
    View_.ProcessMessages();
}

void TInstallerFlow::DeleteFolder(const fs::path& folder)
{
    if (!NamesFolder(folder.string()))
        return;
    std::error_code ignored;
    fs::remove_all(folder.has_filename() ? folder : folder.parent_path(), ignored);
}

void TInstallerFlow::PromoteInstalledList()
{
    if (!NamesFolder(Job_.ApplicationRootPath))
        return;
    const fs::path root(Job_.ApplicationRootPath);
    std::error_code ignored;
    if (fs::exists(root / NewInstalledListName, ignored)) {
        // One rename: the list is the old or the new one at every moment.
        TCopyTransaction::Step("rename");
        try {
            FileSystem().Rename(root / NewInstalledListName, root / InstalledListName);
            FileSystem().SyncFolder(root);
        } catch (const std::system_error&) {
            // Left for the next start, which finishes the committed job.
        }
    }
}

void TInstallerFlow::FinishInstallation()
{
    PromoteInstalledList();
    if (!Job_.FileToStart.empty())
        platform::StartDetached(Job_.FileToStart, Job_.Params);
    View_.CloseWindow();
}

} // namespace installer
