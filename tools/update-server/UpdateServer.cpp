#include "UpdateServer.h"

#include "ArchiveBuilder.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <fstream>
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

std::string RandomToken()
{
    std::random_device device;
    std::ostringstream out;
    out << std::hex << device() << device();
    return out.str();
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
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
    : Config(std::move(config))
    , Http(std::make_unique<httplib::Server>())
    , SessionCookie(RandomToken())
{
    Route();
}

TUpdateServer::~TUpdateServer()
{
    Stop();
}

std::string TUpdateServer::BaseAddress() const
{
    return "http://127.0.0.1:" + std::to_string(BoundPort);
}

void TUpdateServer::Bind(int port)
{
    BoundPort = port == 0 ? Http->bind_to_any_port("127.0.0.1") : (Http->bind_to_port("127.0.0.1", port) ? port : -1);
    if (BoundPort <= 0)
        throw std::runtime_error("The update server cannot listen on port " + std::to_string(port) + ".");
}

void TUpdateServer::Start(int port)
{
    Bind(port);
    // The socket listens from here on. Wait until the loop runs, since a stop
    // before that would be missed and leave the loop running for ever.
    Thread = std::thread([this] {
        Http->listen_after_bind();
        LoopEnded = true;
    });
    while (!Http->is_running() && !LoopEnded)
        std::this_thread::yield();
}

void TUpdateServer::Run(int port)
{
    Bind(port);
    Http->listen_after_bind();
}

void TUpdateServer::Stop()
{
    Http->stop();
    if (Thread.joinable())
        Thread.join();
}

TUpdateServerLog TUpdateServer::Log() const
{
    std::lock_guard<std::mutex> guard(Lock);
    return Seen;
}

std::string TUpdateServer::Archive() const
{
    if (!Config.ArchiveBytes.empty())
        return Config.ArchiveBytes;
    TArchiveBuilder builder;
    builder.AddFolder(Config.ProductDir + "/files");
    return builder.TarGz(Config.ArchiveStoredName);
}

std::string TUpdateServer::Answer(int step, const std::string& generated) const
{
    if (Config.MaintenanceStep == step)
        return "under construction\r\n" + generated;
    const auto custom = Config.Answers.find(step);
    const std::string answer = custom == Config.Answers.end() ? generated : custom->second;
    return ReplaceAll(ReplaceAll(answer, "{base}", BaseAddress()), "{port}", std::to_string(BoundPort));
}

bool TUpdateServer::HasSessionCookie(const std::string& header) const
{
    return header.find("tardigo-session=" + SessionCookie) != std::string::npos;
}

void TUpdateServer::Remember(const std::string& path, const std::string& cookies)
{
    std::lock_guard<std::mutex> guard(Lock);
    Seen.Paths.push_back(path);
    Seen.CookieHeaders.push_back(cookies);
}

void TUpdateServer::Route()
{
    // Every step first records the request, then fails when told to, then
    // insists on the session cookie handed out with the address list.
    const auto guard = [this](int step, const httplib::Request& request, httplib::Response& response) {
        Remember(request.target, request.get_header_value("Cookie"));
        if (Config.FailStep == step) {
            response.status = 500;
            response.set_content("Step failed on purpose.", "text/plain");
            return false;
        }
        if (step != stList && !HasSessionCookie(request.get_header_value("Cookie"))) {
            response.status = 403;
            response.set_content("No session cookie.", "text/plain");
            return false;
        }
        return true;
    };

    const auto addresses = [this, guard](const httplib::Request& request, httplib::Response& response) {
        if (!guard(stList, request, response))
            return;
        response.set_header("Set-Cookie", "tardigo-session=" + SessionCookie + "; Path=/");
        const std::string generated = "{base}/update/info?user=<upuser>&product=<product>&version=<prodver>"
                                      "&lang=<lang>\r\n{base}/update/alternate\r\n";
        response.set_content(Answer(stList, generated), "text/plain");
    };
    Http->Get("/update/addresses", addresses);
    Http->Get("/update/list", [this, addresses](const httplib::Request& request, httplib::Response& response) {
        if (Config.Redirect) {
            Remember(request.target, request.get_header_value("Cookie"));
            response.set_redirect("/update/addresses");
            return;
        }
        addresses(request, response);
    });

    Http->Get("/update/info", [this, guard](const httplib::Request& request, httplib::Response& response) {
        if (!guard(stInfo, request, response))
            return;
        const std::string generated = Config.Challenge + "\r\n{base}/update/form?user=<upuser>&digest=<"
            + Config.User + ">&client=<clientversion>\r\n";
        response.set_content(Answer(stInfo, generated), "text/plain");
    });

    Http->Get("/update/form", [this, guard](const httplib::Request& request, httplib::Response& response) {
        if (!guard(stForm, request, response))
            return;
        if (!Config.Answers.contains(stInfo) && request.get_param_value("digest") != Md5Hex(Config.Challenge)) {
            response.status = 403;
            response.set_content("Wrong challenge answer.", "text/plain");
            return;
        }
        {
            std::lock_guard<std::mutex> lock(Lock);
            Seen.FormUserAgent = request.get_header_value("User-Agent");
        }
        const std::string generated = "{base}/update/post\r\nuser=<upuser>\r\nproduct=<product>\r\n"
                                      "version=<prodver>\r\nmodrel=<modrel>\r\nfltype=<fltype>\r\nlang=<lang>\r\n"
                                      "modfile=<modfile>\r\n"
            + Config.Rate + "\r\n";
        response.set_content(Answer(stForm, generated), "text/plain");
    });

    Http->Post("/update/post",
        [this, guard](const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader) {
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
                std::lock_guard<std::mutex> lock(Lock);
                Seen.PostedFields = fields;
                Seen.PostVersion = request.version;
                Seen.PostContentType = request.get_header_value("Content-Type");
            }
            if (!guard(stPost, request, response))
                return;
            const std::string generated
                = "{base}/update/download/update.tar.gz\r\n" + ReadFile(Config.ProductDir + "/modules.xml");
            response.set_content(Answer(stPost, generated), "text/plain");
        });

    Http->Get("/update/download/update.tar.gz",
        [this, guard](const httplib::Request& request, httplib::Response& response) {
            if (!guard(stDownload, request, response))
                return;
            response.set_content(Archive(), "application/gzip");
        });
}

} // namespace updateserver
