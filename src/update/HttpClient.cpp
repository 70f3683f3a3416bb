#include "update/HttpClient.h"

#include "platform/Clock.h"
#include "update/Text.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace update {
namespace {

void InitCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("The HTTP library could not be initialised.");
    });
}

template <typename T>
void SetOption(CURL* easy, CURLoption option, T value)
{
    if (curl_easy_setopt(easy, option, value) != CURLE_OK)
        throw std::runtime_error("The HTTP client refused one of its settings.");
}

std::string TrimLine(std::string line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    return line;
}

} // namespace

struct THttpClient::TCurl {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> Easy { nullptr, &curl_easy_cleanup };
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> Multi { nullptr, &curl_multi_cleanup };
    std::unique_ptr<curl_mime, decltype(&curl_mime_free)> Mime { nullptr, &curl_mime_free };
    char Error[CURL_ERROR_SIZE] = {};
};

THttpClient::THttpClient()
    : Curl(std::make_unique<TCurl>())
{
    InitCurlOnce();
    Curl->Easy.reset(curl_easy_init());
    Curl->Multi.reset(curl_multi_init());
    if (!Curl->Easy || !Curl->Multi)
        throw std::runtime_error("The HTTP client could not be created.");
    CURL* easy = Curl->Easy.get();
    SetOption(easy, CURLOPT_NOSIGNAL, 1L);
    SetOption(easy, CURLOPT_ERRORBUFFER, Curl->Error);
    SetOption(easy, CURLOPT_FOLLOWLOCATION, 1L);
    SetOption(easy, CURLOPT_MAXREDIRS, 15L);
    // An empty cookie file switches the cookie engine on without reading anything.
    SetOption(easy, CURLOPT_COOKIEFILE, "");
    SetOption(easy, CURLOPT_FAILONERROR, 1L);
    SetOption(easy, CURLOPT_WRITEFUNCTION, &THttpClient::OnWrite);
    SetOption(easy, CURLOPT_WRITEDATA, this);
    SetOption(easy, CURLOPT_HEADERFUNCTION, &THttpClient::OnHeader);
    SetOption(easy, CURLOPT_HEADERDATA, this);
    SetProxy({}, 0, {}, {});
}

THttpClient::~THttpClient() = default;

void THttpClient::SetEvents(THttpEvents events)
{
    Events = std::move(events);
}

void THttpClient::SetProxy(const std::string& server, int port, const std::string& user, const std::string& password)
{
    CURL* easy = Curl->Easy.get();
    if (server.empty() || port == 0) {
        // An empty proxy also keeps proxies named in the environment out.
        SetOption(easy, CURLOPT_PROXY, "");
        return;
    }
    SetOption(easy, CURLOPT_PROXY, server.c_str());
    SetOption(easy, CURLOPT_PROXYPORT, static_cast<long>(port));
    SetOption(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    SetOption(easy, CURLOPT_PROXYUSERNAME, user.c_str());
    SetOption(easy, CURLOPT_PROXYPASSWORD, password.c_str());
}

void THttpClient::ClearCookies()
{
    SetOption(Curl->Easy.get(), CURLOPT_COOKIELIST, "ALL");
}

void THttpClient::SetRateLimit(std::int32_t bytesPerSecond)
{
    RateLimit = std::max<std::int32_t>(0, bytesPerSecond);
    SetOption(Curl->Easy.get(), CURLOPT_MAX_SEND_SPEED_LARGE, static_cast<curl_off_t>(RateLimit));
}

std::string THttpClient::Get(const std::string& url)
{
    std::string body;
    GetInto(url, [&body](const char* data, std::size_t size) { body.append(data, size); });
    return body;
}

void THttpClient::GetInto(const std::string& url, const TSink& sink)
{
    CURL* easy = Curl->Easy.get();
    SetOption(easy, CURLOPT_URL, EncodeUrl(url).c_str());
    SetOption(easy, CURLOPT_HTTPGET, 1L);
    SetOption(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    Perform(sink);
}

std::string THttpClient::PostForm(const std::string& url, const TFormFields& fields)
{
    CURL* easy = Curl->Easy.get();
    Curl->Mime.reset(curl_mime_init(easy));
    if (!Curl->Mime)
        throw std::runtime_error("The form could not be built.");
    for (const auto& [name, value] : fields) {
        curl_mimepart* part = curl_mime_addpart(Curl->Mime.get());
        if (part == nullptr || curl_mime_name(part, name.c_str()) != CURLE_OK
            || curl_mime_data(part, value.data(), value.size()) != CURLE_OK)
            throw std::runtime_error("The form could not be built.");
    }
    SetOption(easy, CURLOPT_URL, EncodeUrl(url).c_str());
    SetOption(easy, CURLOPT_MIMEPOST, Curl->Mime.get());
    SetOption(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    std::string body;
    Perform([&body](const char* data, std::size_t size) { body.append(data, size); });
    return body;
}

void THttpClient::Disconnect()
{
    Aborted = true;
}

void THttpClient::Perform(const TSink& sink)
{
    Sink = &sink;
    StatusLine.clear();
    Began = false;
    Aborted = false;
    Done = 0;
    Failure = nullptr;
    Curl->Error[0] = '\0';

    CURL* easy = Curl->Easy.get();
    CURLM* multi = Curl->Multi.get();
    if (curl_multi_add_handle(multi, easy) != CURLM_OK)
        throw std::runtime_error("The HTTP request could not be started.");
    struct TDetach {
        CURLM* Multi;
        CURL* Easy;
        ~TDetach() { curl_multi_remove_handle(Multi, Easy); }
    } detach { multi, easy };

    Wait();
    int code = CURLE_OK;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left))
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            code = message->data.result;
    Finish(code);
}

void THttpClient::Wait()
{
    CURLM* multi = Curl->Multi.get();
    int running = 1;
    for (;;) {
        if (curl_multi_perform(multi, &running) != CURLM_OK)
            throw std::runtime_error("The HTTP transfer failed.");
        if (running == 0 || Aborted)
            return;
        if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(WaitSliceMs), nullptr) != CURLM_OK)
            throw std::runtime_error("The HTTP transfer failed.");
        if (Events.ServeQueue)
            Events.ServeQueue();
        if (Aborted)
            return;
    }
}

void THttpClient::Finish(int code)
{
    const bool ok = code == CURLE_OK && !Aborted && !Failure;
    if (ok && !Began && Events.Begin)
        Events.Begin(0);
    if ((ok || Began) && Events.End)
        Events.End();
    if (Failure)
        std::rethrow_exception(Failure);
    if (Aborted)
        throw std::runtime_error("Connection closed.");
    if (code == CURLE_HTTP_RETURNED_ERROR && !StatusLine.empty())
        throw std::runtime_error(StatusLine);
    if (code != CURLE_OK) {
        const auto result = static_cast<CURLcode>(code);
        throw std::runtime_error(Curl->Error[0] != '\0' ? std::string(Curl->Error) : curl_easy_strerror(result));
    }
}

std::size_t THttpClient::OnWrite(char* data, std::size_t size, std::size_t count, void* self)
{
    auto* client = static_cast<THttpClient*>(self);
    const std::size_t bytes = size * count;
    try {
        client->Deliver(data, bytes);
    } catch (...) {
        client->Failure = std::current_exception();
        return 0;
    }
    return client->Aborted ? 0 : bytes;
}

void THttpClient::Deliver(const char* data, std::size_t size)
{
    if (!Began) {
        Began = true;
        BeganAtUs = platform::SystemClock().NowMicroseconds();
        curl_off_t total = -1;
        curl_easy_getinfo(Curl->Easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        if (Events.Begin)
            Events.Begin(std::max<curl_off_t>(total, 0));
    }
    (*Sink)(data, size);
    Done += static_cast<std::int64_t>(size);
    if (Events.Progress)
        Events.Progress(Done);
    if (RateLimit > 0)
        Throttle();
}

void THttpClient::Throttle()
{
    // The bytes so far may not arrive earlier than the rate allows; the wait
    // keeps serving the queue so that Cancel still works.
    platform::TClock& clock = platform::SystemClock();
    const std::int64_t dueUs = BeganAtUs + Done * 1000000 / RateLimit;
    while (!Aborted) {
        const std::int64_t leftUs = dueUs - clock.NowMicroseconds();
        if (leftUs <= 0)
            return;
        clock.SleepMicroseconds(std::min<std::int64_t>(leftUs, WaitSliceMs * 1000));
        if (Events.ServeQueue)
            Events.ServeQueue();
    }
}

std::size_t THttpClient::OnHeader(char* data, std::size_t size, std::size_t count, void* self)
{
    auto* client = static_cast<THttpClient*>(self);
    const std::size_t bytes = size * count;
    std::string line(data, bytes);
    if (line.rfind("HTTP/", 0) == 0)
        client->StatusLine = TrimLine(std::move(line));
    return bytes;
}

} // namespace update
