#include "update/UpdateSession.h"

#include "installer/InstallLock.h"
#include "platform/DurableFile.h"
#include "platform/FileDescriptor.h"
#include "platform/Processes.h"
#include "platform/TempFolder.h"
#include "update/IndySpeed.h"
#include "update/NeovaneTarGzExtractor.h"
#include "xmlstore/HandOff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <utility>

namespace fs = std::filesystem;

namespace update {
namespace {

// The module list is what the next search posts as installed: a cut one
// would be read as no list at all.
void WriteWholeFile(const std::string& fileName, const std::string& text)
{
    try {
        platform::WriteFileDurably(fileName, text);
    } catch (const fs::filesystem_error& failure) {
        throw std::runtime_error("Cannot create file " + fileName + ": " + failure.code().message());
    }
}

// A file or folder in the shared temporary folder that only its owner may
// read or change: made with that mode (the umask only takes bits away) and
// checked on the open descriptor, so that nothing planted under the name
// before is taken for it.
void RequirePrivate(int fd, const std::string& path, mode_t type)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw std::runtime_error("Cannot create " + path + ": " + std::strerror(errno));
    if ((info.st_mode & S_IFMT) != type || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        throw std::runtime_error("Cannot create " + path + ": it is not private to this user.");
}

// The folder a failed lookup of the temporary folder was about, for the message.
std::string FailedTempFolder(const fs::filesystem_error& failure)
{
    if (!failure.path1().empty())
        return failure.path1().string();
#ifndef _WIN32
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"})
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0')
            return value;
    return "/tmp";
#else
    return {};
#endif
}

// The temporary folder, or a failure that says which folder is missing or unusable.
std::string TempDir()
{
    try {
        return GetTempDir();
    } catch (const fs::filesystem_error& failure) {
        const std::string folder = FailedTempFolder(failure);
        std::error_code ignored;
        if (failure.code() == std::errc::no_such_file_or_directory || !fs::exists(folder, ignored))
            throw std::runtime_error("The temporary folder " + folder + " does not exist.");
        throw std::runtime_error("The temporary folder " + folder + " cannot be used: " + failure.code().message() +
                                 ".");
    }
}

// Why no file can be created in the folder; empty when one can. Tried rather
// than read from permission bits, which say nothing of read-only mounts or root.
std::string WhyNotWritable(const std::string& folder)
{
    const std::string probe = folder + ".neovane-" + NewGuidHex() + ".tmp";
    using TFile = std::unique_ptr<std::FILE, decltype(&std::fclose)>;
    TFile file(std::fopen(probe.c_str(), "wb"), &std::fclose);
    if (!file)
        return std::strerror(errno);
    file.reset();
    std::error_code ignored;
    fs::remove(probe, ignored);
    return {};
}

bool IsWithin(const fs::path& path, const fs::path& folder)
{
    const auto [inFolder, inPath] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return inFolder == folder.end() || (std::next(inFolder) == folder.end() && inFolder->empty());
}

// Whether the package manager owns the folder. Links are resolved, since the
// program is usually started through one in a binaries folder.
bool IsPackaged(const std::string& folder, const std::string& packagedRoot)
{
    std::error_code ignored;
    const fs::path where = fs::weakly_canonical(folder, ignored);
    const fs::path root = fs::weakly_canonical(packagedRoot, ignored);
    return IsWithin(where, root) && !IsWithin(where, root / "local");
}

// Keeps Next and Finish disabled for exactly the span of one step.
class TBusy {
public:
    explicit TBusy(TNeovaneView& view) : View_(view) { View_.BeginBusy(); }
    ~TBusy() { View_.EndBusy(); }
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

private:
    TNeovaneView& View_;
};

} // namespace

TUpdateSession::TUpdateSession() : TUpdateSession(std::make_unique<THttpClient>()) {}

TUpdateSession::TUpdateSession(std::unique_ptr<THttpClient> http)
    : Http_(std::move(http)),
      Exchange_(*Http_),
      StartProgram_(&TUpdateSession::StartDetachedProgram),
      RunInstallerCheck_([](const std::string& program) {
          return platform::RunForAnswer(program, {"--version"}, InstallerCheckTimeout);
      })
{
    THttpEvents events;
    events.Begin = [this](std::int64_t total) {
        if (Wizard_ != nullptr)
            Wizard_->TransferBegin(total);
    };
    events.Progress = [this](std::int64_t done) {
        if (Wizard_ != nullptr)
            Wizard_->TransferProgress(done);
    };
    events.End = [this] {
        if (Wizard_ != nullptr)
            Wizard_->TransferEnd();
    };
    events.ServeQueue = [this] {
        if (Wizard_ != nullptr)
            Wizard_->ServeQueue();
    };
    Http_->SetEvents(std::move(events));
}

TUpdateSession::~TUpdateSession() = default;

void TUpdateSession::StartDetachedProgram(const std::string& program)
{
    // The installer needs no parameters: the hand-off file tells it everything.
    if (!platform::StartDetached(program, ""))
        throw std::runtime_error("Cannot start " + program + ".");
}

void TUpdateSession::SetApplicationDir(const std::string& dir)
{
    ApplicationDir_ = dir;
    if (!ApplicationDir_.empty() && ApplicationDir_.back() != fs::path::preferred_separator)
        ApplicationDir_ += fs::path::preferred_separator;
}

TNeovaneView& TUpdateSession::View() const
{
    if (Wizard_ == nullptr)
        throw std::logic_error("The update session has no wizard.");
    return *Wizard_;
}

void TUpdateSession::Execute(TNeovaneView& view, const std::function<void()>& showModal)
{
    // A session that cannot even prepare (no temporary folder, say) still
    // opens its wizard; its first step then ends on the error page.
    PrepareFailure_.clear();
    try {
        Prepare();
    } catch (const std::exception& failure) {
        PrepareFailure_ = failure.what();
    }
    AttachView(view);
    struct TDetach {
        TNeovaneView*& Wizard_;
        ~TDetach() { Wizard_ = nullptr; }
    } detach{Wizard_};
    showModal();
}

void TUpdateSession::AttachView(TNeovaneView& view)
{
    Wizard_ = &view;
    view.SetProductTitle(ProductTitle_);
    view.SetActionHandler([this](TWizardAction action) { DoAction(action); });
    view.SetAbortHandler([this] { Abort(); });
    if (!Exchange_.Language().empty())
        view.SetLanguage(Exchange_.Language());
}

void TUpdateSession::Prepare()
{
    // No proxy: the client keeps proxies out, those of the environment too.
    Exchange_.ClearCookies();
    ArchiveFile_ = TempDir() + GetUniqueTempName() + ".tar.gz";
    ModuleList_.Clear();
    ModuleList_.PrepareInstalledList(ApplicationDir_);
    Exchange_.SetInstalledList(ModuleList_.InstalledList());
}

void TUpdateSession::SearchUpdates()
{
    try {
        TNeovaneView& view = View();
        Exchange_.RequestSearch(view);
        ModuleList_.ParseAnswer(Exchange_.AnswerList(), view);
    } catch (const std::exception& failure) {
        Fail(failure.what());
    }
}

void TUpdateSession::Fail(const std::string& message)
{
    TNeovaneView& view = View();
    view.SetErrorText(message);
    view.SetFinishState(TFinishState::fsError);
    view.ShowFinishPage();
}

void TUpdateSession::DoAction(TWizardAction action)
{
    switch (action) {
    case TWizardAction::waSearch:
        SearchStep();
        break;
    case TWizardAction::waShowUpdates:
        break;
    case TWizardAction::waDownload:
        DownloadStep();
        break;
    case TWizardAction::waFinish:
        Finish();
        break;
    }
}

void TUpdateSession::SearchStep()
{
    {
        TBusy busy(View());
        if (PrepareFailure_.empty())
            SearchUpdates();
        else
            Fail(PrepareFailure_);
    }
    View().NextPage();
}

void TUpdateSession::DownloadStep()
{
    TNeovaneView& view = View();
    {
        TBusy busy(view);
        view.SetFinishState(TFinishState::fsSuccess);
        // The update ends in this folder (hand-off file, module list, the files
        // themselves): a folder that cannot take them is reported before the download.
        // dpkg would find its files changed and leave the folder behind on
        // removal; only a new package may replace them, even when root could.
        if (IsPackaged(ApplicationDir_, PackagedRoot_))
            Fail(Exchange_.Language() == "german"
                     ? "Das Programmverzeichnis " + ApplicationDir_ +
                           " gehört der Paketverwaltung des Systems, daher wird das Update dort nicht installiert. "
                           "Bitte installieren Sie die neue Version als Paket."
                     : "The program folder " + ApplicationDir_ +
                           " belongs to the system's package manager, so the update is not installed there. "
                           "Please install the new release as a package.");
        else if (const std::string why = WhyNotWritable(ApplicationDir_); !why.empty())
            Fail("The program folder " + ApplicationDir_ + " cannot be written (" + why +
                 "), so the update cannot be installed there.");
        else
            DownloadFile(Exchange_.DownloadUrl(), ArchiveFile_);
        if (view.FinishState() == TFinishState::fsSuccess) {
            // A damaged archive or a full disk must not let the installer start on half an update;
            // a Cancel during the extraction ends it the same way but keeps the abort.
            try {
                ExtractArchive();
            } catch (const std::exception& failure) {
                if (view.FinishState() != TFinishState::fsAbort)
                    Fail(failure.what());
            }
        }
    }
    if (view.FinishState() == TFinishState::fsSuccess)
        view.NextPage();
}

void TUpdateSession::Abort()
{
    Http_->Disconnect();
    View().SetFinishState(TFinishState::fsAbort);
    View().ShowFinishPage();
}

void TUpdateSession::DownloadFile(const std::string& url, const std::string& fileName)
{
    TNeovaneView& view = View();
    view.SetTransferTracking(true);
    try {
        using TFileHandle = std::unique_ptr<std::FILE, decltype(&std::fclose)>;
        const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            throw std::runtime_error("Cannot create file " + fileName + ": " + std::strerror(errno));
        TFileHandle file(::fdopen(fd, "wb"), &std::fclose);
        if (!file) {
            ::close(fd);
            throw std::runtime_error("Cannot create file " + fileName + ": " + std::strerror(errno));
        }
        RequirePrivate(fd, fileName, S_IFREG);
        Http_->GetInto(url, [&](const char* data, std::size_t size) {
            if (std::fwrite(data, 1, size, file.get()) != size)
                throw std::runtime_error("Cannot write file " + fileName + ": " + std::strerror(errno));
        });
        if (std::fclose(file.release()) != 0)
            throw std::runtime_error("Cannot write file " + fileName + ": " + std::strerror(errno));
    } catch (const std::exception& failure) {
        // A partial archive is of no use to anyone; the next session downloads under a new name.
        std::error_code ignored;
        fs::remove(fileName, ignored);
        if (view.FinishState() != TFinishState::fsAbort)
            Fail(failure.what());
    }
}

std::string TUpdateSession::NewExtractDir() const
{
    const std::string dir = TempDir() + NewGuidHex();
    if (::mkdir(dir.c_str(), 0700) != 0)
        throw std::runtime_error("Cannot create directory " + dir + ": " + std::strerror(errno));
    const platform::TFileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Get() < 0)
        throw std::runtime_error("Cannot create directory " + dir + ": " + std::strerror(errno));
    RequirePrivate(fd.Get(), dir, S_IFDIR);
    return dir + fs::path::preferred_separator;
}

void TUpdateSession::DiscardHandOff()
{
    if (ExtractedDir_.empty())
        return;
    // Under the installation's lock, so that an installer never loses the
    // job it is copying; when one holds it, the job is that installer's now.
    const installer::TInstallLock lock(ApplicationDir_);
    if (!lock.Held())
        return;
    const fs::path handOff = fs::path(ApplicationDir_) / xmlstore::HandOffFileName;
    std::error_code ignored;
    bool ours = false;
    try {
        // Another window of the program may have handed over a job of its
        // own since: its file and folder stay.
        ours = fs::exists(handOff, ignored) &&
               platform::NamesSameFolder(xmlstore::LoadHandOff(handOff).ExtractedPath, ExtractedDir_);
    } catch (const std::exception&) {
        // A hand-off file that cannot be read is no job of this session's.
    }
    if (platform::IsJobExtractionFolder(ExtractedDir_))
        fs::remove_all(ExtractedDir_, ignored);
    if (ours)
        fs::remove(handOff, ignored);
    ExtractedDir_.clear();
}

// A job whose installer failed left its hand-off file and extraction folder
// for another try; a new update replaces that job, so its folder goes too.
void TUpdateSession::RemoveEarlierJob() const
{
    const fs::path handOff = fs::path(ApplicationDir_) / xmlstore::HandOffFileName;
    std::error_code ignored;
    if (!fs::exists(handOff, ignored))
        return;
    // Not while an installer copies that job.
    const installer::TInstallLock lock(ApplicationDir_);
    if (lock.State() == installer::TInstallLock::TState::lsBusy)
        throw std::runtime_error(Exchange_.Language() == "german"
                                     ? "In " + ApplicationDir_ + " wird gerade ein Update installiert."
                                     : "An update is being installed in " + ApplicationDir_ + " right now.");
    try {
        const xmlstore::THandOff job = xmlstore::LoadHandOff(handOff);
        if (platform::IsJobExtractionFolder(job.ExtractedPath))
            fs::remove_all(job.ExtractedPath, ignored);
    } catch (const std::exception&) {
        // A damaged job names no folder that could safely be removed.
    }
    fs::remove(handOff, ignored);
}

// The installed list will record every module of the answer as installed, so
// an archive without one of the files marked for the update must not be
// handed over: the real update would never be offered again.
void TUpdateSession::RequireMarkedFiles(const std::string& targetDir) const
{
    for (const auto& module : ModuleList_.Modules()) {
        for (const auto& file : module->Files) {
            if (!file->Update)
                continue;
            // Lists written for Windows separate folders with a backslash.
            std::string folder = file->Path;
            std::replace(folder.begin(), folder.end(), '\\', '/');
            const fs::path relative = (fs::path(folder).relative_path() / file->Name).lexically_normal();
            std::error_code ignored;
            if (!fs::is_regular_file(fs::path(targetDir) / relative, ignored))
                throw std::runtime_error("The update archive lacks the file " + relative.string() + ".");
        }
    }
}

void TUpdateSession::ExtractArchive()
{
    RemoveEarlierJob();
    // The restarted program gets no parameters, so the hand-off carries none.
    TNeovaneTarGzExtractor extractor;
    extractor.SetLanguage(Exchange_.Language());
    extractor.SetWriteHandOff(true);
    // The progress display serves the queue, so a Cancel arrives here.
    extractor.SetOnProgress([this](TTarGzExtractor&, int percent, bool& abort) {
        View().SetDecompressionProgress(percent);
        abort = View().FinishState() == TFinishState::fsAbort;
    });
    extractor.SetArchiveFileName(ArchiveFile_);
    extractor.SetTargetDirectory(NewExtractDir());
    extractor.SetApplicationRootPath(ApplicationDir_);
    extractor.SetFileToStart(FileToStart_);
    try {
        extractor.Extract();
        RequireMarkedFiles(extractor.TargetDirectory());
    } catch (...) {
        // Without a hand-off file nobody would ever use or remove these.
        std::error_code ignored;
        fs::remove_all(extractor.TargetDirectory(), ignored);
        fs::remove(ArchiveFile_, ignored);
        fs::remove(fs::path(ApplicationDir_) / xmlstore::HandOffFileName, ignored);
        throw;
    }
    ExtractedFiles_ = extractor.EntryNames();
    ExtractedDir_ = extractor.TargetDirectory();
}

// A new installer from the archive takes the place of the old one only once
// it has shown that it starts; a broken one would otherwise stop this update
// and every later one. It never runs from the extraction folder's copy.
void TUpdateSession::PutInstallerInPlace()
{
    if (ExtractedDir_.empty())
        return;
    const fs::path fresh = fs::path(ExtractedDir_) / InstallerFileName;
    std::error_code ignored;
    if (!fs::is_regular_file(fresh, ignored))
        return;
    const fs::path installed = fs::path(ApplicationDir_) / InstallerFileName;
    const fs::path staged = fs::path(ApplicationDir_) /
                            ("." + std::string(InstallerFileName) + ".neovane-new-" + NewGuidHex().substr(0, 16));
    fs::copy_file(fresh, staged, fs::copy_options::overwrite_existing, ignored);
    fs::remove(fresh, ignored);
    fs::permissions(staged, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ignored);
    const std::optional<std::string> answer = RunInstallerCheck_(staged.string());
    if (answer && answer->starts_with("Neovane ")) {
        std::error_code error;
        fs::rename(staged, installed, error);
        if (!error)
            return;
    }
    fs::remove(staged, ignored);
    View().ShowErrorBox("The installer in the update does not start; the installed one is used and the new one was "
                        "discarded.");
}

void TUpdateSession::Finish()
{
    TNeovaneView& view = View();
    if (view.FinishState() != TFinishState::fsSuccess)
        return;
    try {
        WriteWholeFile(ApplicationDir_ + InstalledListName + ".new", JoinLines(Exchange_.AnswerList()));
        if (!ModuleList_.UpdatesFound())
            return;
        PutInstallerInPlace();
        // Start first: a failed start must leave Tardigo running to report it.
        StartProgram_(ApplicationDir_ + InstallerFileName);
        view.CloseMainWindow();
    } catch (const std::exception& failure) {
        view.ShowErrorBox(failure.what());
    }
}

} // namespace update
