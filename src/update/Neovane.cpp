#include "update/Neovane.h"

#include "platform/Processes.h"
#include "platform/Version.h"
#include "update/IndySpeed.h"
#include "update/NeovaneTarGzExtractor.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace fs = std::filesystem;

namespace update {
namespace {

constexpr char Separator = fs::path::preferred_separator;
constexpr const char* InstalledListName = "neovane.dou";

std::string NativeSeparators(std::string path)
{
    for (auto& c : path)
        if (c == '/')
            c = Separator;
    return path;
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Plain and TLS addresses are both accepted wherever the server hands one out.
bool IsWebAddress(const std::string& lowerCased)
{
    return StartsWith(lowerCased, "http://") || StartsWith(lowerCased, "https://");
}

std::string ReadWholeFile(const std::string& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return in.bad() ? std::string() : text.str();
}

void WriteWholeFile(const std::string& fileName, const std::string& text)
{
    using TFile = std::unique_ptr<std::FILE, decltype(&std::fclose)>;
    TFile file(std::fopen(fileName.c_str(), "wb"), &std::fclose);
    if (!file)
        throw std::runtime_error("Cannot create file " + fileName + ": " + std::strerror(errno));
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() || std::fflush(file.get()) != 0)
        throw std::runtime_error("Cannot write file " + fileName + ": " + std::strerror(errno));
    if (std::fclose(file.release()) != 0)
        throw std::runtime_error("Cannot write file " + fileName + ": " + std::strerror(errno));
}

bool FileExists(const std::string& fileName)
{
    std::error_code error;
    return fs::exists(fileName, error) && !fs::is_directory(fileName, error);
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

void ReadVersion(int& major, int& minor)
{
    const std::string version = platform::ProgramVersion();
    const auto dot = version.find('.');
    major = ToIntDef(version.substr(0, dot), 0);
    if (dot == std::string::npos)
        return;
    const auto next = version.find('.', dot + 1);
    minor = ToIntDef(version.substr(dot + 1, next == std::string::npos ? std::string::npos : next - dot - 1), 0);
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

TNeovane::TNeovane() : TNeovane(std::make_unique<THttpClient>()) {}

TNeovane::TNeovane(std::unique_ptr<THttpClient> http)
    : Http_(std::move(http)), StartProgram_(&TNeovane::StartDetachedProgram)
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
    ModuleReleases_.set(2);
    FileTypes_.set();
    FileTypes_.reset(1);
    ReadVersion(VersionMajor_, VersionMinor_);
}

TNeovane::~TNeovane() = default;

void TNeovane::StartDetachedProgram(const std::string& program)
{
    // The installer needs no parameters: the hand-off file tells it everything.
    if (!platform::StartDetached(program, ""))
        throw std::runtime_error("Cannot start " + program + ".");
}

void TNeovane::SetServerUrl(const std::string& url)
{
    const bool hasScheme = url.find("http://") != std::string::npos || StartsWith(url, "https://");
    ServerUrl_ = hasScheme ? url : "http://" + url;
}

void TNeovane::SetApplicationDir(const std::string& dir)
{
    ApplicationDir_ = dir;
    if (!ApplicationDir_.empty() && ApplicationDir_.back() != Separator)
        ApplicationDir_ += Separator;
}

void TNeovane::SetProxy(const std::string& server, int port, const std::string& user, const std::string& password)
{
    ProxyServer_ = server;
    ProxyPort_ = port;
    ProxyUser_ = user;
    ProxyPassword_ = password;
}

void TNeovane::SetTransferRate(std::int32_t rate)
{
    TransferRate_ = rate;
    Http_->SetRateLimit(rate);
}

TNeovaneView& TNeovane::View() const
{
    if (Wizard_ == nullptr)
        throw std::logic_error("The update session has no wizard.");
    return *Wizard_;
}

void TNeovane::Execute(TNeovaneView& view, const std::function<void()>& showModal)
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

void TNeovane::AttachView(TNeovaneView& view)
{
    Wizard_ = &view;
    view.SetProductTitle(ProductTitle_);
    view.SetActionHandler([this](TWizardAction action) { DoAction(action); });
    view.SetAbortHandler([this] { Abort(); });
    if (!Language_.empty())
        view.SetLanguage(Language_);
}

void TNeovane::Prepare()
{
    Http_->SetProxy(ProxyServer_, ProxyPort_, ProxyUser_, ProxyPassword_);
    Http_->ClearCookies();
    ArchiveFile_ = TempDir() + GetUniqueTempName() + ".tar.gz";
    UpdatesFound_ = false;
    Modules_.clear();
    InstalledList_.clear();
    PrepareInstalledList();
}

void TNeovane::PrepareInstalledList()
{
    InstalledList_.clear();
    InstalledDocument_.reset();
    const std::string text = ReadWholeFile(ApplicationDir_ + InstalledListName);
    if (text.empty())
        return;
    auto document = std::make_unique<pugi::xml_document>();
    if (!document->load_buffer(text.data(), text.size()) || !document->document_element())
        return;
    for (pugi::xml_node child : document->document_element().children()) {
        for (pugi::xml_node entry = child.first_child(); entry;) {
            const pugi::xml_node next = entry.next_sibling();
            if (std::strcmp(entry.name(), "change") == 0) {
                child.remove_child(entry);
            } else if (std::strcmp(entry.name(), "file") == 0) {
                std::string dir = ApplicationDir_ + NativeSeparators(entry.attribute("path").value());
                while (!dir.empty() && dir.back() == Separator)
                    dir.pop_back();
                const std::string file = dir + Separator + entry.attribute("name").value();
                if (!FileExists(file)) {
                    pugi::xml_attribute download = entry.attribute("download");
                    (download ? download : entry.append_attribute("download")).set_value("true");
                }
            }
            entry = next;
        }
    }
    std::ostringstream out;
    document->save(out, "", pugi::format_raw, pugi::encoding_utf8);
    InstalledList_ = SplitLines(out.str());
    InstalledDocument_ = std::move(document);
}

std::string TNeovane::ReplacePlaceholders(const std::string& text) const
{
    return ReplacePlaceholders(text, [](std::string value) { return value; });
}

std::string TNeovane::ReplacePlaceholdersInAddress(const std::string& text) const
{
    // Substituted values are data, never address syntax: "&", "#", "=" or "+"
    // in a value must not cut the address short or split the value.
    return ReplacePlaceholders(text, [](const std::string& value) { return EncodeQueryComponent(value); });
}

std::string TNeovane::ReplacePlaceholders(const std::string& text,
                                          const std::function<std::string(std::string)>& encode) const
{
    const std::pair<std::string_view, std::string> values[] = {
        {"<upuser>", UpdateUser_},
        {"<clientversion>", "2"},
        {"<product>", std::to_string(ProductId_)},
        {"<prodver>", std::to_string(VersionMajor_) + "." + std::to_string(VersionMinor_)},
        {"<modrel>", std::to_string(ReleasesMask(ModuleReleases_))},
        {"<fltype>", std::to_string(FileTypesMask(FileTypes_))},
        {"<modfile>", JoinLines(InstalledList_)},
        {"<lang>", Language_},
    };
    // One pass over the template: a substituted value is data and is never
    // searched again, so placeholders inside a value (the installed list, say) stay as they are.
    const std::string lower = LowerAscii(text);
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        bool replaced = false;
        if (text[at] == '<') {
            for (const auto& [placeholder, value] : values) {
                if (lower.compare(at, placeholder.size(), placeholder) == 0) {
                    out += encode(value);
                    at += placeholder.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out += text[at++];
    }
    return out;
}

std::string TNeovane::GetText(const std::string& url)
{
    std::string text = Http_->Get(url);
    CheckMaintenance(text);
    return text;
}

void TNeovane::CheckMaintenance(const std::string& text)
{
    if (StartsWith(text, "under construction"))
        throw std::runtime_error("Maintenance work on updateserver, please try again later.");
}

std::string TNeovane::GetServerUrl(int kind)
{
    // Only kinds 0 and 1 exist; anything else is a caller's mistake.
    if (kind != 0 && kind != 1)
        return {};
    const TLines answer = SplitLines(GetText(ServerUrl_));
    if (answer.size() < 2)
        throw std::runtime_error("Received URL's not valid!");
    return ReplacePlaceholdersInAddress(answer[static_cast<std::size_t>(kind)]);
}

void TNeovane::SearchUpdates()
{
    try {
        RequestSearch();
    } catch (const std::exception& failure) {
        Fail(failure.what());
    }
}

void TNeovane::Fail(const std::string& message)
{
    TNeovaneView& view = View();
    view.SetErrorText(message);
    view.SetFinishState(TFinishState::fsError);
    view.ShowFinishPage();
}

void TNeovane::RequestSearch()
{
    TNeovaneView& view = View();
    view.SetTransferTracking(false);
    view.ShowSearchActivity(false);
    view.SetSearchProgress(0);
    view.SetSearchProgress(10);

    const std::string infoUrl = GetServerUrl(0);
    view.SetSearchProgress(25);

    const TLines info = SplitLines(GetText(infoUrl));
    view.SetSearchProgress(50);
    if (info.size() < 2 || !IsWebAddress(LowerAscii(info[1])))
        throw std::runtime_error(NotFoundMessage(info));

    const std::string digest = Md5Hex(info[0]);
    const std::string formUrl =
        ReplacePlaceholdersInAddress(ReplaceIgnoreCase(info[1], "<" + UpdateUser_ + ">", digest));
    view.SetSearchProgress(75);

    const TLines form = SplitLines(GetText(formUrl));
    if (form.size() < 2)
        throw std::runtime_error("Received data not valid!");
    const std::string postUrl = ReplacePlaceholdersInAddress(form.front());
    SetTransferRate(ToIntDef(form.back(), 0));
    view.SetSearchProgress(90);
    const TFormFields fields = ParseForm(form);
    view.SetSearchProgress(100);

    view.SetTransferTracking(true);
    view.ShowSearchActivity(true);
    const std::string answer = Http_->PostForm(postUrl, fields);
    AnswerList_ = SplitLines(answer);
    CheckMaintenance(answer);
    view.ShowSearchActivity(false);
    if (AnswerList_.empty() || !IsWebAddress(LowerAscii(AnswerList_.front())))
        throw std::runtime_error("Received update informations not valid!");
    DownloadUrl_ = ReplacePlaceholdersInAddress(AnswerList_.front());
    AnswerList_.erase(AnswerList_.begin());
    ParseAnswer();
}

TFormFields TNeovane::ParseForm(const TLines& lines) const
{
    const auto nameOf = [](const std::string& line) {
        const auto equals = line.find('=');
        return equals == std::string::npos ? std::string() : line.substr(0, equals);
    };
    // A name's value is the one of its first line that carries "=".
    const auto valueOf = [&](const std::string& name) {
        for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
            const auto equals = lines[i].find('=');
            if (equals != std::string::npos && lines[i].compare(0, equals, name) == 0 && equals == name.size())
                return lines[i].substr(equals + 1);
        }
        return std::string();
    };
    TFormFields fields;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string name = nameOf(lines[i]);
        fields.emplace_back(name, ReplacePlaceholders(valueOf(name)));
    }
    return fields;
}

std::string TNeovane::NotFoundMessage(const TLines& answer) const
{
    std::string message = "Updateserver not found or access denied!\r\nUser:  '" + UpdateUser_ + "'; ProductID: '" +
                          std::to_string(ProductId_) + "'\r\n";
    return message + JoinLines(answer);
}

void TNeovane::ParseAnswer()
{
    TNeovaneView& view = View();
    view.BeginModuleList();
    try {
        view.ClearModuleList();
        if (AnswerList_.empty())
            throw std::runtime_error("New download informations not received.");
        const std::string text = JoinLines(AnswerList_);
        auto document = std::make_unique<pugi::xml_document>();
        const pugi::xml_parse_result parsed = document->load_buffer(text.data(), text.size());
        if (!parsed)
            throw std::runtime_error(std::string("The module list is no valid XML: ") + parsed.description() +
                                     " at offset " + std::to_string(parsed.offset) + ".");
        AnswerDocument_ = std::move(document);
        for (pugi::xml_node node : AnswerDocument_->document_element().children("module"))
            ParseModule(node);
    } catch (...) {
        view.EndModuleList();
        throw;
    }
    view.EndModuleList();
    if (!UpdatesFound_) {
        view.SetFinishState(TFinishState::fsNoUpdates);
        view.ShowFinishPage();
    }
}

void TNeovane::ParseModule(const pugi::xml_node& node)
{
    TNeovaneView& view = View();
    TModule& module = *Modules_.emplace_back(std::make_unique<TModule>());
    const std::string id = node.attribute("id").value();
    module.Id = ToIntDef(id, -1);
    module.Version = node.attribute("version").value();
    module.State = node.attribute("state").value();
    module.Name = node.attribute("name").value();
    module.Caption = node.attribute("caption").value();
    if (module.Caption.empty())
        module.Caption = module.Name;
    view.AddModuleRow(module.Id, module.Caption, module.State, InstalledAttribute(id, "state"), module.Version,
                      InstalledAttribute(id, "version"));

    bool hasUpdate = false;
    for (pugi::xml_node child : node.children()) {
        if (std::strcmp(child.name(), "change") == 0) {
            view.AddModuleChange(module.Id, child.attribute("description").value());
        } else if (std::strcmp(child.name(), "file") == 0) {
            auto& file = *module.Files.emplace_back(std::make_unique<TFile>());
            file.Path = NativeSeparators(child.attribute("path").value());
            file.Name = child.attribute("name").value();
            file.Params = {child.attribute("param1").value(), child.attribute("param2").value(),
                           child.attribute("param3").value()};
            file.FileTypes = FileTypesFromMask(ToIntDef(child.attribute("fmask").value(), 0));
            if (LowerAscii(child.attribute("update").value()) == "true")
                hasUpdate = true;
        }
    }
    if (hasUpdate)
        UpdatesFound_ = true;
    view.SetModuleUpdate(module.Id, hasUpdate);
}

std::string TNeovane::InstalledAttribute(const std::string& id, const std::string& name) const
{
    if (!InstalledDocument_)
        return {};
    for (pugi::xml_node child : InstalledDocument_->document_element().children())
        if (child.type() == pugi::node_element && id == child.attribute("id").value())
            return child.attribute(name.c_str()).value();
    return {};
}

void TNeovane::DoAction(TWizardAction action)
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

void TNeovane::SearchStep()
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

void TNeovane::DownloadStep()
{
    TNeovaneView& view = View();
    {
        TBusy busy(view);
        view.SetFinishState(TFinishState::fsSuccess);
        // The update ends in this folder (hand-off file, module list, the files
        // themselves): a folder that cannot take them is reported before the download.
        if (const std::string why = WhyNotWritable(ApplicationDir_); !why.empty())
            Fail("The program folder " + ApplicationDir_ + " cannot be written (" + why +
                 "), so the update cannot be installed there.");
        else
            DownloadFile(DownloadUrl_, ArchiveFile_);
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

void TNeovane::Abort()
{
    Http_->Disconnect();
    View().SetFinishState(TFinishState::fsAbort);
    View().ShowFinishPage();
}

void TNeovane::DownloadFile(const std::string& url, const std::string& fileName)
{
    TNeovaneView& view = View();
    view.SetTransferTracking(true);
    try {
        using TFileHandle = std::unique_ptr<std::FILE, decltype(&std::fclose)>;
        TFileHandle file(std::fopen(fileName.c_str(), "wb"), &std::fclose);
        if (!file)
            throw std::runtime_error("Cannot create file " + fileName + ": " + std::strerror(errno));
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

std::string TNeovane::NewExtractDir() const
{
    std::string dir = TempDir() + NewGuidHex() + Separator;
    fs::create_directories(dir);
    return dir;
}

void TNeovane::ExtractArchive()
{
    TNeovaneTarGzExtractor extractor;
    std::string parameters;
    for (const auto& line : RestartParams_)
        parameters += line + " ";
    extractor.SetParameters(parameters);
    extractor.SetLanguage(Language_);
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
    } catch (...) {
        // Without a hand-off file nobody would ever use or remove these.
        std::error_code ignored;
        fs::remove_all(extractor.TargetDirectory(), ignored);
        fs::remove(ArchiveFile_, ignored);
        throw;
    }
    ExtractedFiles_ = extractor.EntryNames();
    if (extractor.ContainsEntry(InstallerFileName))
        PutInstallerInPlace(extractor.TargetDirectory());
}

void TNeovane::PutInstallerInPlace(const std::string& targetDir) const
{
    // The old installer stays in use when either step fails.
    std::error_code ignored;
    fs::copy_file(targetDir + InstallerFileName, ApplicationDir_ + InstallerFileName,
                  fs::copy_options::overwrite_existing, ignored);
    fs::remove(targetDir + InstallerFileName, ignored);
}

void TNeovane::Finish()
{
    TNeovaneView& view = View();
    if (view.FinishState() != TFinishState::fsSuccess)
        return;
    try {
        WriteWholeFile(ApplicationDir_ + InstalledListName + ".new", JoinLines(AnswerList_));
        if (!UpdatesFound_)
            return;
        // Start first: a failed start must leave Tardigo running to report it.
        StartProgram_(ApplicationDir_ + InstallerFileName);
        view.CloseMainWindow();
    } catch (const std::exception& failure) {
        view.ShowErrorBox(failure.what());
    }
}

} // namespace update
