#include "UpdateServer.h"

#include "ArchiveBuilder.h"
#include "ReleaseCatalog.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <random>
#include <sstream>
#include <stdexcept>

namespace updateserver {
namespace {

enum TStep { stList = 1, stInfo = 2, stForm = 3, stPost = 4, stDownload = 5 };

std::string Md5Hex(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 failed");
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0F];
    }
    return out;
}

// 128 random bits as hex: a session's cookie and its challenge.
std::string RandomToken()
{
    std::random_device device;
    std::ostringstream out;
    out << std::hex << std::setfill('0');
    for (int i = 0; i < 4; ++i)
        out << std::setw(8) << device();
    return out.str();
}

// Sessions are opened by anyone who asks for the address list; the oldest
// give way to new ones beyond this number.
constexpr std::size_t MaxSessions = 1000;
constexpr std::size_t MaxPayload = 1024 * 1024;
constexpr const char* CookieName = "tardigo-session=";

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("Cannot read \"" + path + "\".");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string ReplaceAll(std::string text, const std::string& what, const std::string& with)
{
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

} // namespace

TUpdateServer::TUpdateServer(TUpdateServerConfig config)
    : Config_(std::move(config)), Http_(std::make_unique<httplib::Server>())
{
    // An installed list is a few kilobytes; nothing a client posts needs more.
    Http_->set_payload_max_length(MaxPayload);
    Route();
}

TUpdateServer::~TUpdateServer()
{
    Stop();
}

std::string TUpdateServer::BaseAddress() const
{
    if (!Config_.PublicAddress.empty())
        return Config_.PublicAddress;
    return "http://" + Config_.ListenAddress + ":" + std::to_string(BoundPort_);
}

void TUpdateServer::Bind(int port)
{
    const std::string& host = Config_.ListenAddress;
    BoundPort_ = port == 0 ? Http_->bind_to_any_port(host) : (Http_->bind_to_port(host, port) ? port : -1);
    if (BoundPort_ <= 0)
        throw std::runtime_error("The update server cannot listen on " + host + " port " + std::to_string(port) + ".");
}

void TUpdateServer::Start(int port)
{
    Bind(port);
    // The socket listens from here on. Wait until the loop runs, since a stop
    // before that would be missed and leave the loop running for ever.
    Thread_ = std::thread([this] {
        Http_->listen_after_bind();
        LoopEnded_ = true;
    });
    while (!Http_->is_running() && !LoopEnded_)
        std::this_thread::yield();
}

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
}

TUpdateServerLog TUpdateServer::Log() const
{
    std::lock_guard<std::mutex> guard(Lock_);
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

std::string TUpdateServer::PackFiles(const std::vector<std::string>& files) const
{
    if (!Config_.ArchiveBytes.empty())
        return Config_.ArchiveBytes;
    TArchiveBuilder builder;
    for (const std::string& name : files) {
        const std::string path = Config_.ProductDir + "/files/" + name;
        TTarEntry entry;
        entry.Name = name;
        entry.Content = ReadFile(path);
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) {
            entry.Mode = static_cast<int>(info.st_mode & 0777);
            entry.ModificationTime = info.st_mtime;
        }
        builder.Add(std::move(entry));
    }
    return builder.TarGz(Config_.ArchiveStoredName);
}

std::string TUpdateServer::Answer(int step, const std::string& generated) const
{
    if (Config_.MaintenanceStep == step)
        return "under construction\r\n" + generated;
    const auto custom = Config_.Answers.find(step);
    const std::string answer = custom == Config_.Answers.end() ? generated : custom->second;
    return ReplaceAll(ReplaceAll(answer, "{base}", BaseAddress()), "{port}", std::to_string(BoundPort_));
}

std::string TUpdateServer::NewSession()
{
    const std::string token = RandomToken();
    std::lock_guard<std::mutex> guard(Lock_);
    Sessions_[token] = TSession{};
    SessionOrder_.push_back(token);
    if (SessionOrder_.size() > MaxSessions) {
        Sessions_.erase(SessionOrder_.front());
        SessionOrder_.pop_front();
    }
    return token;
}

TUpdateServer::TSession* TUpdateServer::SessionOf(const std::string& cookieHeader)
{
    const auto at = cookieHeader.find(CookieName);
    if (at == std::string::npos)
        return nullptr;
    const auto start = at + std::strlen(CookieName);
    const auto found = Sessions_.find(cookieHeader.substr(start, cookieHeader.find(';', start) - start));
    return found == Sessions_.end() ? nullptr : &found->second;
}

void TUpdateServer::Problem(const std::string& text) const
{
    if (Config_.ReportProblem)
        Config_.ReportProblem(text);
}

void TUpdateServer::Remember(const std::string& path, const std::string& cookies)
{
    std::lock_guard<std::mutex> guard(Lock_);
    Seen_.Paths.push_back(path);
    Seen_.CookieHeaders.push_back(cookies);
}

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
        const std::string generated = "{base}/update/info?user=<upuser>&product=<product>&version=<prodver>"
                                      "&lang=<lang>\r\n{base}/update/alternate\r\n";
        response.set_content(Answer(stList, generated), "text/plain");
    };
    Http_->Get("/update/addresses", addresses);
    Http_->Get("/update/list", [this, addresses](const httplib::Request& request, httplib::Response& response) {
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
            if (session == nullptr || !session->Answered) {
                refuse(response, 403, "Wrong challenge answer.");
                return;
            }
            Seen_.FormUserAgent = request.get_header_value("User-Agent");
        }
        const std::string generated = "{base}/update/post\r\nuser=<upuser>\r\nproduct=<product>\r\n"
                                      "version=<prodver>\r\nmodrel=<modrel>\r\nfltype=<fltype>\r\nlang=<lang>\r\n"
                                      "modfile=<modfile>\r\n" +
                                      Config_.Rate + "\r\n";
        response.set_content(Answer(stForm, generated), "text/plain");
    });

    Http_->Post("/update/post", [this, guard, refuse](const httplib::Request& request, httplib::Response& response,
                                                      const httplib::ContentReader& reader) {
        std::vector<std::pair<std::string, std::string>> fields;
        if (request.is_multipart_form_data()) {
            // A form without fields is only the closing boundary, which the
            // multipart parser refuses; it is still a valid post here.
            const bool parsed = reader(
                [&fields](const httplib::MultipartFormData& part) {
                    fields.emplace_back(part.name, std::string());
                    return true;
                },
                [&fields](const char* data, std::size_t size) {
                    fields.back().second.append(data, size);
                    return true;
                });
            if (!parsed && fields.empty())
                response.status = 200;
        } else {
            reader([](const char*, std::size_t) { return true; });
        }
        {
            std::lock_guard<std::mutex> lock(Lock_);
            Seen_.PostedFields = fields;
            Seen_.PostVersion = request.version;
            Seen_.PostContentType = request.get_header_value("Content-Type");
        }
        if (!guard(stPost, request, response))
            return;
        std::string installed;
        for (const auto& [name, value] : fields) {
            if (name == "modfile") {
                installed = value;
                break;
            }
        }
        std::string moduleList;
        std::vector<std::string> files;
        try {
            moduleList = ReadFile(Config_.ProductDir + "/modules.xml");
            if (!Config_.Verbatim) {
                TOffer offer = TReleaseCatalog(moduleList).Offer(installed);
                for (const std::string& file : offer.Files) {
                    if (!std::filesystem::is_regular_file(Config_.ProductDir + "/files/" + file))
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
            TSession* session = SessionOf(request.get_header_value("Cookie"));
            if (session == nullptr || !session->Answered) {
                refuse(response, 403, "The challenge was not answered.");
                return;
            }
            session->Offered = true;
            session->Files = std::move(files);
        }
        const std::string generated = "{base}/update/download/update.tar.gz\r\n" + moduleList;
        response.set_content(Answer(stPost, generated), "text/plain");
    });

    Http_->Get("/update/download/update.tar.gz",
               [this, guard, refuse](const httplib::Request& request, httplib::Response& response) {
                   if (!guard(stDownload, request, response))
                       return;
                   std::vector<std::string> files;
                   {
                       std::lock_guard<std::mutex> lock(Lock_);
                       const TSession* session = SessionOf(request.get_header_value("Cookie"));
                       if (session == nullptr || (!Config_.Verbatim && !session->Offered)) {
                           refuse(response, 403, "No update was offered in this session.");
                           return;
                       }
                       files = session->Files;
                   }
                   try {
                       response.set_content(Config_.Verbatim ? Archive() : PackFiles(files), "application/gzip");
                   } catch (const std::exception& failure) {
                       Problem(failure.what());
                       refuse(response, 500, failure.what());
                   }
               });
}

} // namespace updateserver
