#include "UpdateServer.h"

#include "ArchiveBuilder.h"
#include "GatedHttpServer.h"
#include "ReleaseCatalog.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace updateserver {
namespace {

// The numbers are matched against MaintenanceStep, FailStep and the keys of Answers, so
// renumbering changes what a configuration means. Zero matches no step, which is how both settings
// are switched off.
enum TStep { stList = 1, stInfo = 2, stForm = 3, stPost = 4, stDownload = 5 };

// The digest comes out in lower case, and the form step compares it as text, so a client's answer
// must be lower case too.
std::string Md5Hex(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 failed");
    static constexpr char Hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // The high four bits come first: byte 0x3A gives "3" and then "a". The bytes are unsigned,
        // so the shift cannot bring in sign bits.
        out += Hex[digest[i] >> 4];
        out += Hex[digest[i] & 0x0F];
    }
    return out;
}

// 128 random bits as hex: a session's cookie and its challenge.
std::string RandomToken()
{
    std::random_device device;
    std::ostringstream out;
    out << std::hex << std::setfill('0');
    // Four 32-bit values of eight digits make 32 characters. The width holds for one output only
    // and is set anew each time; without the padding, 0x1f would add two digits and the token's
    // length would vary.
    for (int i = 0; i < 4; ++i)
        out << std::setw(8) << device();
    return out.str();
}

// Sessions are opened by anyone who asks for the address list; the oldest
// give way to new ones beyond this number.
constexpr std::size_t MaxSessions = 1000;
// This limit applies in three places: the library's own check, the declared length, and the count
// of the bytes that arrive with a post. Two refusal texts spell it out as 1 MiB and must change
// with it.
constexpr std::size_t MaxPayload = 1024 * 1024;
// The "=" belongs to the constant: the session's token is appended directly when the cookie is
// set, and is read from directly behind it when the cookie comes back.
constexpr const char* CookieName = "tardigo-session=";

// `shown` names the file relative to the product folder: the text goes to
// clients, which have no business knowing where the server keeps it.
std::string ReadFile(const std::string& path, const std::string& shown)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("Cannot read \"" + shown + "\".");
    std::ostringstream text;
    // An empty file sets only the fail state of `text`, so the result is then an empty string and
    // no error.
    text << in.rdbuf();
    return text.str();
}

std::string ReplaceAll(std::string text, const std::string& what, const std::string& with)
{
    // The search goes on behind the inserted text, so a replacement that contains `what` is not
    // replaced again. `what` must not be empty, or the loop would find a match at every new
    // position and never end.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// Compares whole path components, not characters: "/srv/files-old" is not inside "/srv/files",
// though the text starts the same. The folder counts as inside itself. Both paths must be resolved
// beforehand, since ".." and links are not followed here.
bool Inside(const fs::path& path, const fs::path& folder)
{
    const auto [inFolder, inPath] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return inFolder == folder.end();
}

// Whether a file's first bytes make it a program: an ELF binary or a script.
bool LooksRunnable(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    char start[4] = {};
    in.read(start, sizeof start);
    // Only the bytes really read are kept, so an unreadable or very short file gives a shorter
    // string that matches neither mark.
    const std::string head(start, static_cast<std::size_t>(in.gcount()));
    // The literal is split because "E" is a hex digit and would otherwise be read as part of the
    // \x escape.
    return head == "\x7f"
                   "ELF" ||
           head.starts_with("#!");
}

} // namespace

TUpdateServer::TUpdateServer(TUpdateServerConfig config)
    : Config_(std::move(config)),
      Http_(std::make_unique<TGatedHttpServer>(Config_.Limits)),
      Cache_(Config_.ArchiveCacheBytes)
{
    // An installed list is a few kilobytes; nothing a client posts needs more.
    Http_->set_payload_max_length(MaxPayload);
    // One request per connection: after a refused body the library would
    // otherwise read the rest of it as the next request, whole and unbounded.
    Http_->set_keep_alive_max_count(1);
    // Without SO_REUSEPORT: a second server on the same port would otherwise
    // start too and take half of the clients.
    Http_->set_socket_options([](int socket) {
        const int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // The declared length decides before anything is read; only the post
    // carries a body, and its reader counts what arrives without a length.
    Http_->set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
        const std::string declared = request.get_header_value("Content-Length");
        std::uint64_t length = 0;
        const bool readable =
            std::from_chars(declared.data(), declared.data() + declared.size(), length).ec == std::errc();
        const bool chunked = request.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
        if ((!readable || length <= MaxPayload) && (!chunked || request.path == "/update/post"))
            return httplib::Server::HandlerResponse::Unhandled;
        response.status = 413;
        response.set_header("Connection", "close");
        response.set_content("A request may carry at most 1 MiB.", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    });
    Route();
}

// A std::thread that is still joinable when destroyed ends the whole program, so the loop is
// stopped and joined before the members go.
TUpdateServer::~TUpdateServer()
{
    Stop();
}

std::string TUpdateServer::BaseAddress() const
{
    // Without a public address the result is right only after Bind, since the port is 0 until
    // then.
    if (!Config_.PublicAddress.empty())
        return Config_.PublicAddress;
    return "http://" + Config_.ListenAddress + ":" + std::to_string(BoundPort_);
}

void TUpdateServer::Bind(int port)
{
    // The folder is checked first, so a link that leads outside raises before the port is taken.
    CheckReleaseFolder();
    const std::string& host = Config_.ListenAddress;
    // Cleared so that an error left by an earlier call is not mistaken for a port in use.
    errno = 0;
    // One call returns the port it picked, the other only whether it succeeded; both are brought
    // to a positive port or a value that is not.
    BoundPort_ = port == 0 ? Http_->bind_to_any_port(host) : (Http_->bind_to_port(host, port) ? port : -1);
    if (BoundPort_ <= 0 && errno == EADDRINUSE)
        throw std::runtime_error("port " + std::to_string(port) + " is in use");
    if (BoundPort_ <= 0)
        throw std::runtime_error("The update server cannot listen on " + host + " port " + std::to_string(port) + ".");
}

void TUpdateServer::CheckReleaseFolder()
{
    const fs::path files = fs::path(Config_.ProductDir) / "files";
    std::error_code error;
    const fs::path root = fs::canonical(files, error);
    if (error)
        return; // nothing to serve yet; a search says so
    // The product's program is what clients start after the update.
    std::string program;
    // When the list cannot be read, `program` stays empty and equals no file name, so the first
    // bytes alone decide which files get a warning.
    try {
        program = TReleaseCatalog(ReadFile((fs::path(Config_.ProductDir) / "modules.xml").string(), "modules.xml"))
                      .ProductName();
    } catch (const std::exception&) {
        // A broken list shows at the first search, with its reason.
    }
    Warnings_.clear();
    // By default the iterator does not descend into linked folders, so a link cannot lead the walk
    // in circles or out of the folder; the links themselves are tested below.
    fs::recursive_directory_iterator item(files, fs::directory_options::skip_permission_denied, error);
    for (; !error && item != fs::recursive_directory_iterator(); item.increment(error)) {
        const std::string name = item->path().lexically_relative(files).generic_string();
        const std::string shown = "files/" + name;
        if (item->is_symlink(error)) {
            // A target that cannot be resolved counts as outside. The error is looked at after the
            // call that sets it, so the order of the two tests matters.
            if (!Inside(fs::weakly_canonical(item->path(), error), root) || error)
                throw std::runtime_error("\"" + shown + "\" is a link that leads outside files/.");
            continue;
        }
        struct stat info {};
        // Only regular files without the owner's run bit are left to examine; a file that has it
        // needs no warning.
        if (::stat(item->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) != 0)
            continue;
        // The installer keeps the run bits of a file it replaces, but a fresh
        // installation or a new program file gets the archive's.
        if (name == program || LooksRunnable(item->path()))
            Warnings_.push_back("\"" + shown + "\" has no run bits: installed, it could not be started.");
    }
    // Folder order is unspecified, so sorting keeps the warnings in the same order from one start
    // to the next.
    std::sort(Warnings_.begin(), Warnings_.end());
}

// Turns a listed name into a path below "files/" and raises when links or ".." lead out:
// "../modules.xml" resolves to a place beside the folder and is refused. A file that does not
// exist may pass, so callers must still expect reading to fail.
std::string TUpdateServer::ReleaseFile(const std::string& name) const
{
    const fs::path files = fs::path(Config_.ProductDir) / "files";
    std::error_code error;
    const fs::path root = fs::canonical(files, error);
    if (error)
        throw std::runtime_error("The product folder has no \"files/\".");
    // Checked again at each use: a link may have been made since the start.
    if (!Inside(fs::weakly_canonical(files / name, error), root) || error)
        throw std::runtime_error("\"files/" + name + "\" leads outside files/.");
    return (files / name).string();
}

// Builds the text under which a packed archive is cached. Any change to a listed file's recorded
// state gives another key, and so does another order of the same names.
std::string TUpdateServer::ArchiveKey(const std::vector<std::string>& files) const
{
    std::ostringstream key;
    for (const std::string& name : files) {
        // Zeroed so that the fields have defined values even when stat fails.
        struct stat info {};
        ::stat(ReleaseFile(name).c_str(), &info);
        // The zero byte separates a name from the numbers after it. The inode tells a file
        // replaced by renaming, the mode is there because run bits go into the archive, and the
        // change time tells new content whose modification time was set back.
        key << name << '\0' << info.st_dev << ' ' << info.st_ino << ' ' << info.st_size << ' ' << info.st_mode << ' '
            << info.st_mtim.tv_sec << '.' << info.st_mtim.tv_nsec << ' ' << info.st_ctim.tv_sec << '.'
            << info.st_ctim.tv_nsec << '\n';
    }
    return key.str();
}

void TUpdateServer::Start(int port)
{
    // Binding happens in the caller's thread, so its errors reach the caller as exceptions before
    // a thread exists.
    Bind(port);
    // The socket listens from here on. Wait until the loop runs, since a stop
    // before that would be missed and leave the loop running for ever.
    Thread_ = std::thread([this] {
        Http_->listen_after_bind();
        LoopEnded_ = true;
    });
    // LoopEnded_ covers a loop that returns before it was ever seen running; without it this wait
    // would not end.
    while (!Http_->is_running() && !LoopEnded_)
        std::this_thread::yield();
}

// Serves in the calling thread and leaves Thread_ unset, so a Stop from another thread ends the
// loop but has nothing to join.
void TUpdateServer::Run(int port)
{
    Bind(port);
    Http_->listen_after_bind();
}

void TUpdateServer::Stop()
{
    Http_->stop();
    if (Thread_.joinable())
        Thread_.join();
    Http_->StopGate();
}

TUpdateServerLog TUpdateServer::Log() const
{
    std::lock_guard<std::mutex> guard(Lock_);
    // The copy is made while the lock is held, since handlers may be appending to the log at the
    // same time.
    return Seen_;
}

std::string TUpdateServer::Archive() const
{
    if (!Config_.ArchiveBytes.empty())
        return Config_.ArchiveBytes;
    TArchiveBuilder builder;
    builder.AddFolder(Config_.ProductDir + "/files");
    return builder.TarGz(Config_.ArchiveStoredName);
}

// Packs the files in the order given, under their relative names. Any name that leads outside or
// cannot be read raises, so no partial archive is returned.
std::string TUpdateServer::PackFiles(const std::vector<std::string>& files) const
{
    if (!Config_.ArchiveBytes.empty())
        return Config_.ArchiveBytes;
    TArchiveBuilder builder;
    for (const std::string& name : files) {
        const std::string path = ReleaseFile(name);
        TTarEntry entry;
        entry.Name = name;
        entry.Content = ReadFile(path, "files/" + name);
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) {
            // Keeps the permission bits and drops the file type and the set-id bits: 0100755
            // becomes 0755.
            entry.Mode = static_cast<int>(info.st_mode & 0777);
            entry.ModificationTime = info.st_mtime;
        }
        builder.Add(std::move(entry));
    }
    return builder.TarGz(Config_.ArchiveStoredName);
}

std::string TUpdateServer::Answer(int step, const std::string& generated) const
{
    // Maintenance wins over a configured answer for the same step.
    if (Config_.MaintenanceStep == step)
        return "under construction\r\n" + generated;
    const auto custom = Config_.Answers.find(step);
    const std::string answer = custom == Config_.Answers.end() ? generated : custom->second;
    // The address goes in first, so a "{port}" within a configured public address is filled in as
    // well.
    return ReplaceAll(ReplaceAll(answer, "{base}", BaseAddress()), "{port}", std::to_string(BoundPort_));
}

// Each token goes into both the map and the order queue; the two must change together, or the
// eviction below would miss its session.
std::string TUpdateServer::NewSession()
{
    std::string token = RandomToken();
    std::lock_guard<std::mutex> guard(Lock_);
    Sessions_[token] = TSession{};
    SessionOrder_.push_back(token);
    // With 1000 sessions open, the next one pushes out the one created first, even if it is still
    // in use. Its client is then refused for lack of a session.
    if (SessionOrder_.size() > MaxSessions) {
        Sessions_.erase(SessionOrder_.front());
        SessionOrder_.pop_front();
    }
    return token;
}

// The returned pointer must not be used after Lock_ is released, since another request may evict
// the session.
TUpdateServer::TSession* TUpdateServer::SessionOf(const std::string& cookieHeader)
{
    const auto at = cookieHeader.find(CookieName);
    if (at == std::string::npos)
        return nullptr;
    const auto start = at + std::strlen(CookieName);
    // In "a=1; tardigo-session=ab12; b=2" the value starts at 21 and the ";" is at 25, giving
    // "ab12". Without a ";" the length comes out huge and substr cuts it at the end of the header.
    const auto found = Sessions_.find(cookieHeader.substr(start, cookieHeader.find(';', start) - start));
    return found == Sessions_.end() ? nullptr : &found->second;
}

void TUpdateServer::Problem(const std::string& text) const
{
    // An empty std::function throws when called, hence the test. The handlers call this without
    // holding Lock_, so the callback may itself ask for the log.
    if (Config_.ReportProblem)
        Config_.ReportProblem(text);
}

// Both lists grow together, so equal positions belong to the same request. It takes Lock_ itself
// and must not be called with the lock held.
void TUpdateServer::Remember(const std::string& path, const std::string& cookies)
{
    std::lock_guard<std::mutex> guard(Lock_);
    Seen_.Paths.push_back(path);
    Seen_.CookieHeaders.push_back(cookies);
}

// The handlers copy the helper lambdas instead of referring to them, because these locals are gone
// once this method returns.
void TUpdateServer::Route()
{
    const auto refuse = [](httplib::Response& response, int status, const std::string& text) {
        response.status = status;
        response.set_content(text, "text/plain");
    };
    // Every step first records the request, then fails when told to, then
    // insists on a session handed out with the address list.
    const auto guard = [this, refuse](int step, const httplib::Request& request, httplib::Response& response) {
        Remember(request.target, request.get_header_value("Cookie"));
        if (Config_.FailStep == step) {
            refuse(response, 500, "Step failed on purpose.");
            return false;
        }
        std::lock_guard<std::mutex> lock(Lock_);
        // The first step is exempt because it is what hands out the cookie. The lock ends with
        // this check, so handlers that need the session look it up again and must expect it to be
        // gone.
        if (step != stList && SessionOf(request.get_header_value("Cookie")) == nullptr) {
            refuse(response, 403, "No session cookie.");
            return false;
        }
        return true;
    };

    const auto addresses = [this, guard](const httplib::Request& request, httplib::Response& response) {
        if (!guard(stList, request, response))
            return;
        response.set_header("Set-Cookie", CookieName + NewSession() + "; Path=/");
        // Answer fills in only the parts in braces; the names in angle brackets go out as they
        // stand.
        const std::string generated = "{base}/update/info?user=<upuser>&product=<product>&version=<prodver>"
                                      "&lang=<lang>\r\n{base}/update/alternate\r\n";
        response.set_content(Answer(stList, generated), "text/plain");
    };
    Http_->Get("/update/addresses", addresses);
    Http_->Get("/update/list", [this, addresses](const httplib::Request& request, httplib::Response& response) {
        // The redirected request is recorded here because it does not pass the guard; the request
        // that follows it does, so the log shows both.
        if (Config_.Redirect) {
            Remember(request.target, request.get_header_value("Cookie"));
            response.set_redirect("/update/addresses");
            return;
        }
        addresses(request, response);
    });

    Http_->Get("/update/info", [this, guard](const httplib::Request& request, httplib::Response& response) {
        if (!guard(stInfo, request, response))
            return;
        // The product number is compared as text, so "030" does not match 30.
        const bool known = Config_.Answers.contains(stList) ||
                           (request.get_param_value("user") == Config_.User &&
                            request.get_param_value("product") == std::to_string(Config_.ProductId));
        // One line only: the client then reports the server as not found
        // or the access as denied, quoting this line.
        std::string generated = "Unknown user or product.\r\n";
        if (known) {
            const std::string challenge = Config_.Challenge.value_or(RandomToken());
            {
                std::lock_guard<std::mutex> lock(Lock_);
                // A repeated information request replaces the stored challenge, after which a
                // digest of the earlier one no longer fits.
                if (TSession* session = SessionOf(request.get_header_value("Cookie")))
                    session->Challenge = challenge;
            }
            generated = challenge + "\r\n{base}/update/form?user=<upuser>&digest=<" + Config_.User +
                        ">&client=<clientversion>\r\n";
        }
        response.set_content(Answer(stInfo, generated), "text/plain");
    });

    Http_->Get("/update/form", [this, guard, refuse](const httplib::Request& request, httplib::Response& response) {
        if (!guard(stForm, request, response))
            return;
        {
            std::lock_guard<std::mutex> lock(Lock_);
            TSession* session = SessionOf(request.get_header_value("Cookie"));
            // Only a challenge that this session was given counts: an answer
            // carried over from another session is as wrong as a guess.
            if (session != nullptr)
                session->Answered =
                    Config_.Answers.contains(stInfo) ||
                    (session->Challenge && request.get_param_value("digest") == Md5Hex(*session->Challenge));
            // A wrong answer also clears an earlier right one, since Answered is set anew at each
            // try.
            if (session == nullptr || !session->Answered) {
                refuse(response, 403, "Wrong challenge answer.");
                return;
            }
            Seen_.FormUserAgent = request.get_header_value("User-Agent");
        }
        // The first line is where to post, the next ones are the fields. The post handler looks
        // for "version" and "modfile" by these names.
        const std::string generated = "{base}/update/post\r\nuser=<upuser>\r\nproduct=<product>\r\n"
                                      "version=<prodver>\r\nmodrel=<modrel>\r\nfltype=<fltype>\r\nlang=<lang>\r\n"
                                      "modfile=<modfile>\r\n" +
                                      Config_.Rate + "\r\n";
        response.set_content(Answer(stForm, generated), "text/plain");
    });

    Http_->Post("/update/post", [this, guard, refuse](const httplib::Request& request, httplib::Response& response,
                                                      const httplib::ContentReader& reader) {
        std::vector<std::pair<std::string, std::string>> fields;
        // A chunked post declares no length: stop reading at the limit.
        std::size_t received = 0;
        // Returning false makes the reader stop. Copies of this lambda share one `received`: after
        // a piece of 600 KiB reading goes on, after a second one the total of 1200 KiB ends it.
        const auto count = [&received](std::size_t size) {
            received += size;
            return received <= MaxPayload;
        };
        if (request.is_multipart_form_data()) {
            // A form without fields is only the closing boundary, which the
            // multipart parser refuses; it is still a valid post here.
            const bool parsed = reader(
                [&fields](const httplib::MultipartFormData& part) {
                    // A part's header opens a new field before its content arrives, possibly in
                    // several pieces, so the content can be appended to the last field.
                    fields.emplace_back(part.name, std::string());
                    return true;
                },
                [&fields, count](const char* data, std::size_t size) {
                    fields.back().second.append(data, size);
                    return count(size);
                });
            if (!parsed && fields.empty())
                response.status = 200;
        } else {
            // Any other body is read and counted but dropped; the request then goes on like a form
            // without fields.
            reader([count](const char*, std::size_t size) { return count(size); });
        }
        if (received > MaxPayload) {
            response.set_header("Connection", "close");
            refuse(response, 413, "A request may carry at most 1 MiB.");
            return;
        }
        {
            // Recorded before the guard, so the log also shows what came with a post that is then
            // refused.
            std::lock_guard<std::mutex> lock(Lock_);
            Seen_.PostedFields = fields;
            Seen_.PostVersion = request.version;
            Seen_.PostContentType = request.get_header_value("Content-Type");
        }
        if (!guard(stPost, request, response))
            return;
        {
            std::lock_guard<std::mutex> lock(Lock_);
            const TSession* session = SessionOf(request.get_header_value("Cookie"));
            if (session == nullptr || !session->Answered) {
                refuse(response, 403, "The challenge was not answered.");
                return;
            }
        }
        std::string installed;
        std::string reported;
        // The first value that is not empty counts: of "version" sent as "1.0" and again as "2.0",
        // "1.0" is used.
        for (const auto& [name, value] : fields) {
            if (name == "modfile" && installed.empty())
                installed = value;
            if (name == "version" && reported.empty())
                reported = value;
        }
        std::string moduleList;
        std::vector<std::string> files;
        try {
            // Read at each post, so a changed module list takes effect without a restart.
            moduleList = ReadFile(Config_.ProductDir + "/modules.xml", "modules.xml");
            if (!Config_.Verbatim) {
                TOffer offer = TReleaseCatalog(moduleList).Offer(installed, reported);
                for (const std::string& file : offer.Files) {
                    // Found out here, a missing file fails the post with its name instead of a
                    // later download.
                    if (!fs::is_regular_file(ReleaseFile(file)))
                        throw std::runtime_error("The release folder has no file \"" + file + "\".");
                }
                moduleList = std::move(offer.ModuleList);
                files = std::move(offer.Files);
            }
        } catch (const std::exception& failure) {
            Problem(failure.what());
            refuse(response, 500, failure.what());
            return;
        }
        {
            std::lock_guard<std::mutex> lock(Lock_);
            // The lock was released while the offer was worked out, so the session may have been
            // evicted or its answer revoked meanwhile.
            TSession* session = SessionOf(request.get_header_value("Cookie"));
            if (session == nullptr || !session->Answered) {
                refuse(response, 403, "The challenge was not answered.");
                return;
            }
            session->Offered = true;
            // A further post in the same session replaces the list, and the download follows the
            // latest one.
            session->Files = std::move(files);
        }
        const std::string generated = "{base}/update/download/update.tar.gz\r\n" + moduleList;
        response.set_content(Answer(stPost, generated), "text/plain");
    });

    Http_->Get("/update/download/update.tar.gz", [this, guard, refuse](const httplib::Request& request,
                                                                       httplib::Response& response) {
        if (!guard(stDownload, request, response))
            return;
        std::vector<std::string> files;
        {
            std::lock_guard<std::mutex> lock(Lock_);
            const TSession* session = SessionOf(request.get_header_value("Cookie"));
            // Offered is set only after the challenge check, so it stands for a right answer too.
            // A verbatim server needs no offer, but the guard still asks it for a session.
            if (session == nullptr || (!Config_.Verbatim && !session->Offered)) {
                refuse(response, 403, "No update was offered in this session.");
                return;
            }
            // Copied so that packing, which may take long, runs without the lock.
            files = session->Files;
        }
        try {
            TArchiveCache::TArchive archive;
            // Fixed bytes and verbatim archives bypass the cache, so they do not count as builds
            // there.
            if (Config_.Verbatim || !Config_.ArchiveBytes.empty())
                archive = std::make_shared<const std::string>(Config_.Verbatim ? Archive() : Config_.ArchiveBytes);
            else
                archive = Cache_.Get(ArchiveKey(files), [this, &files] { return PackFiles(files); });
            // Each download reads the one shared copy instead of copying it.
            response.set_content_provider(archive->size(), "application/gzip",
                                          [archive](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                              // Each call hands over at most 65536 bytes, and the
                                              // library asks again from the next offset: 150000
                                              // bytes go out as 65536, 65536 and 18928. The
                                              // captured pointer keeps the bytes alive until the
                                              // transfer ends, even if the cache drops them.
                                              return sink.write(archive->data() + offset,
                                                                std::min<std::size_t>(length, 1 << 16));
                                          });
        } catch (const std::exception& failure) {
            Problem(failure.what());
            refuse(response, 500, failure.what());
        }
    });
}

} // namespace updateserver
