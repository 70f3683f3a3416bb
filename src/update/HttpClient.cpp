/*
 * Runs one blocking HTTP request at a time on a reused libcurl handle and reports failures as
 * exceptions. A request passes CheckScheme, then Transfer sets up a GET or a form post, and
 * Perform clears the per-request state, lets Wait drive the transfer and hands the result to
 * Finish. Meanwhile the library calls back into OnHeader and OnWrite, which record the status
 * line, pass body data to the sink and keep exceptions in Failure_. Disconnect only sets Aborted_,
 * which the waiting loops and OnWrite check.
 */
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
    // If the initialisation throws, the flag stays unset and the next client tries again.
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

// The scheme of an address as the library itself reads it, in lower case;
// empty for an address it cannot read as absolute, which it then takes as
// http or refuses as malformed.
std::string SchemeOf(const std::string& url)
{
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    // The flag lets schemes the library does not support parse as well, so that CheckScheme can
    // name them in its message.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return {};
    char* scheme = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr)
        return {};
    // The library allocated this string, so it must be released with curl_free.
    const std::unique_ptr<char, decltype(&curl_free)> owned(scheme, &curl_free);
    return LowerAscii(owned.get());
}

bool IsWebScheme(const std::string& scheme)
{
    const std::string lower = LowerAscii(scheme);
    // An empty scheme passes because the constructor makes http the default protocol.
    return lower.empty() || lower == "http" || lower == "https";
}

std::string Seconds(std::chrono::seconds span)
{
    return std::to_string(span.count()) + (span.count() == 1 ? " second" : " seconds");
}

} // namespace

// Members are destroyed from the last to the first, so the form and the multi handle go before the
// easy handle they were used with.
struct THttpClient::TCurl {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> Easy{nullptr, &curl_easy_cleanup};
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> Multi{nullptr, &curl_multi_cleanup};
    std::unique_ptr<curl_mime, decltype(&curl_mime_free)> Mime{nullptr, &curl_mime_free};
    char Error[CURL_ERROR_SIZE] = {};
};

THttpClient::THttpClient() : THttpClient(platform::SystemClock()) {}

THttpClient::THttpClient(platform::TClock& clock) : Clock_(clock), Curl_(std::make_unique<TCurl>())
{
    InitCurlOnce();
    Curl_->Easy.reset(curl_easy_init());
    Curl_->Multi.reset(curl_multi_init());
    if (!Curl_->Easy || !Curl_->Multi)
        throw std::runtime_error("The HTTP client could not be created.");
    CURL* easy = Curl_->Easy.get();
    SetOption(easy, CURLOPT_NOSIGNAL, 1L);
    // The library keeps this pointer and writes to it during transfers, so the buffer lives next
    // to the handle.
    SetOption(easy, CURLOPT_ERRORBUFFER, Curl_->Error);
    SetOption(easy, CURLOPT_FOLLOWLOCATION, 1L);
    SetOption(easy, CURLOPT_MAXREDIRS, 15L);
#if LIBCURL_VERSION_NUM >= 0x075500
    // Redirects are followed inside the library and never reach CheckScheme, so they need their
    // own restriction here.
    SetOption(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    SetOption(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    SetOption(easy, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    SetOption(easy, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    // Without a scheme the library would guess one from the host name (ftp., dict., ...).
    SetOption(easy, CURLOPT_DEFAULT_PROTOCOL, "http");
    // Any byte counts as progress: the limit is about a server that went silent, not a slow line.
    SetOption(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // An empty cookie file switches the cookie engine on without reading anything.
    SetOption(easy, CURLOPT_COOKIEFILE, "");
    // A status of 400 or above ends the transfer with CURLE_HTTP_RETURNED_ERROR, which Finish
    // turns into the status line.
    SetOption(easy, CURLOPT_FAILONERROR, 1L);
    SetOption(easy, CURLOPT_WRITEFUNCTION, &THttpClient::OnWrite);
    // The handle stores the bare address of this object, one reason why a client must not be
    // copied.
    SetOption(easy, CURLOPT_WRITEDATA, this);
    SetOption(easy, CURLOPT_HEADERFUNCTION, &THttpClient::OnHeader);
    SetOption(easy, CURLOPT_HEADERDATA, this);
    // Updates go straight to the server; an empty proxy also keeps proxies named in the environment out.
    SetOption(easy, CURLOPT_PROXY, "");
    SetTimeouts(DefaultConnectTimeout, DefaultIdleTimeout);
}

THttpClient::~THttpClient() = default;

void THttpClient::SetTimeouts(std::chrono::seconds connect, std::chrono::seconds idle)
{
    CURL* easy = Curl_->Easy.get();
    SetOption(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connect.count()));
    SetOption(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(idle.count()));
    // Kept for the timeout messages in Finish.
    Connect_ = connect;
    Idle_ = idle;
}

void THttpClient::SetEvents(THttpEvents events)
{
    Events_ = std::move(events);
}

void THttpClient::ClearCookies()
{
    SetOption(Curl_->Easy.get(), CURLOPT_COOKIELIST, "ALL");
}

void THttpClient::SetRateLimit(std::int32_t bytesPerSecond)
{
    // A negative limit becomes 0, which both the library and Deliver take as no limit. The option
    // below paces sending only; Throttle paces what is received.
    RateLimit_ = std::max<std::int32_t>(0, bytesPerSecond);
    SetOption(Curl_->Easy.get(), CURLOPT_MAX_SEND_SPEED_LARGE, static_cast<curl_off_t>(RateLimit_));
}

std::string THttpClient::Get(const std::string& url)
{
    std::string body;
    GetInto(url, [&body](const char* data, std::size_t size) { body.append(data, size); });
    return body;
}

// The sink gets data as it arrives, so it may already hold part of a body when the request throws.
void THttpClient::GetInto(const std::string& url, const TSink& sink)
{
    CheckScheme(url);
    Transfer(url, nullptr, sink);
}

std::string THttpClient::PostForm(const std::string& url, const TFormFields& fields)
{
    CheckScheme(url);
    std::string body;
    Transfer(url, &fields, [&body](const char* data, std::size_t size) { body.append(data, size); });
    return body;
}

void THttpClient::CheckScheme(const std::string& url)
{
    // Checks the encoded address, the same form that Transfer hands to the library.
    const std::string scheme = SchemeOf(EncodeUrl(url));
    if (!IsWebScheme(scheme))
        throw std::runtime_error("Only http and https addresses are allowed, not \"" + scheme + "\".");
}

void THttpClient::Transfer(const std::string& url, const TFormFields* form, const TSink& sink)
{
    CURL* easy = Curl_->Easy.get();
    SetOption(easy, CURLOPT_URL, EncodeUrl(url).c_str());
    if (form == nullptr) {
        // Options persist on the handle, so this also undoes the form of an earlier post; the HTTP
        // version is set on both paths for the same reason.
        SetOption(easy, CURLOPT_HTTPGET, 1L);
        SetOption(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        Perform(sink);
        return;
    }
    // The library reads the form while sending, so it is kept in Curl_ and must outlive Perform.
    Curl_->Mime.reset(curl_mime_init(easy));
    if (!Curl_->Mime)
        throw std::runtime_error("The form could not be built.");
    for (const auto& [name, value] : *form) {
        curl_mimepart* part = curl_mime_addpart(Curl_->Mime.get());
        if (part == nullptr || curl_mime_name(part, name.c_str()) != CURLE_OK ||
            curl_mime_data(part, value.data(), value.size()) != CURLE_OK)
            throw std::runtime_error("The form could not be built.");
    }
    SetOption(easy, CURLOPT_MIMEPOST, Curl_->Mime.get());
    SetOption(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    Perform(sink);
}

void THttpClient::Disconnect()
{
    // Takes effect at the next check of the flag. Perform clears it, so a call made between
    // requests does not stop the next one.
    Aborted_ = true;
}

void THttpClient::Perform(const TSink& sink)
{
    // Points to the caller's sink, which stays alive because the request blocks until it is over.
    Sink_ = &sink;
    StatusLine_.clear();
    Location_.clear();
    Began_ = false;
    Aborted_ = false;
    Done_ = 0;
    Failure_ = nullptr;
    Curl_->Error[0] = '\0';

    CURL* easy = Curl_->Easy.get();
    CURLM* multi = Curl_->Multi.get();
    if (curl_multi_add_handle(multi, easy) != CURLM_OK)
        throw std::runtime_error("The HTTP request could not be started.");
    // Detaches on every way out, exceptions included; a handle left attached could not be added
    // again for the next request.
    struct TDetach {
        CURLM* Multi;
        CURL* Easy;
        ~TDetach() { curl_multi_remove_handle(Multi, Easy); }
    } detach{multi, easy};

    Wait();
    // An aborted transfer leaves no finished message and the code stays CURLE_OK, so Finish must
    // test Aborted_ as well.
    int code = CURLE_OK;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left))
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            code = message->data.result;
    Finish(code);
}

void THttpClient::Wait()
{
    CURLM* multi = Curl_->Multi.get();
    int running = 1;
    for (;;) {
        // OnHeader and OnWrite run inside this call, so Aborted_ may have changed when it returns.
        if (curl_multi_perform(multi, &running) != CURLM_OK)
            throw std::runtime_error("The HTTP transfer failed.");
        if (running == 0 || Aborted_)
            return;
        // Returns early on network activity, otherwise after at most 250 ms, so the queue is
        // served even while the server is silent.
        if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(WaitSliceMs), nullptr) != CURLM_OK)
            throw std::runtime_error("The HTTP transfer failed.");
        if (Events_.ServeQueue)
            Events_.ServeQueue();
        if (Aborted_)
            return;
    }
}

long THttpClient::ResponseCode() const
{
    // Stays 0 when no response has arrived, which RefusedStatus does not count as refused.
    long status = 0;
    curl_easy_getinfo(Curl_->Easy.get(), CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// The status line when the final response is no answer to take: an
// interim 1xx, a 204 without content, or a 3xx that was not followed.
std::string THttpClient::RefusedStatus() const
{
    const long status = ResponseCode();
    // A 304 is refused here, while a 404 is not, since FAILONERROR already makes it fail.
    const bool refused = (status >= 100 && status < 200) || status == 204 || (status >= 300 && status < 400);
    if (!refused)
        return {};
    return StatusLine_.empty() ? "HTTP status " + std::to_string(status) : StatusLine_;
}

void THttpClient::Finish(int code)
{
    const std::string refused = RefusedStatus();
    const bool ok = code == CURLE_OK && !Aborted_ && !Failure_ && refused.empty();
    // An empty body never reaches Deliver, so Begin is raised here to give End its partner.
    if (ok && !Began_ && Events_.Begin)
        Events_.Begin(0);
    // A transfer that fails after Begin still gets its End; one that fails earlier raises neither.
    if ((ok || Began_) && Events_.End)
        Events_.End();
    // Comes before the result code, because the stored exception made OnWrite stop the transfer
    // and the library would report only a write error.
    if (Failure_)
        std::rethrow_exception(Failure_);
    if (Aborted_)
        throw std::runtime_error("Connection closed.");
    if (code == CURLE_OPERATION_TIMEDOUT) {
        curl_off_t connectedUs = 0;
        curl_easy_getinfo(Curl_->Easy.get(), CURLINFO_CONNECT_TIME_T, &connectedUs);
        // A connect time of zero is taken to mean that no connection was made, which separates the
        // two timeouts.
        if (connectedUs == 0)
            throw std::runtime_error("The update server did not accept the connection within " + Seconds(Connect_) +
                                     ".");
        throw std::runtime_error("The update server sent no data for " + Seconds(Idle_) + ".");
    }
    // A relative Location has no scheme and so is not blamed here.
    if (code == CURLE_UNSUPPORTED_PROTOCOL && !Location_.empty() && !IsWebScheme(SchemeOf(Location_)))
        throw std::runtime_error("The server redirected to a \"" + SchemeOf(Location_) +
                                 "\" address; only http and https addresses are allowed.");
    // An interim answer followed by garbage or nothing fails in the library with a message that hides the cause.
    const long status = ResponseCode();
    // Other failures during a 3xx, such as too many redirects, keep the library's own message.
    if (!refused.empty() && (code == CURLE_OK || (status >= 100 && status < 200)))
        throw std::runtime_error(refused);
    if (code == CURLE_HTTP_RETURNED_ERROR && !StatusLine_.empty())
        throw std::runtime_error(StatusLine_);
    if (code != CURLE_OK) {
        const auto result = static_cast<CURLcode>(code);
        // The buffer holds the more specific text but can be empty; then the general text for the
        // code is used.
        throw std::runtime_error(Curl_->Error[0] != '\0' ? std::string(Curl_->Error) : curl_easy_strerror(result));
    }
}

std::size_t THttpClient::OnWrite(char* data, std::size_t size, std::size_t count, void* self)
{
    auto* client = static_cast<THttpClient*>(self);
    const std::size_t bytes = size * count;
    try {
        client->Deliver(data, bytes);
    } catch (...) {
        // An exception must not pass through the library's C code, so it is stored for Finish;
        // returning 0 makes the library stop.
        client->Failure_ = std::current_exception();
        return 0;
    }
    return client->Aborted_ ? 0 : bytes;
}

void THttpClient::Deliver(const char* data, std::size_t size)
{
    if (!Began_) {
        // The body of a response that is no answer never reaches the caller.
        if (std::string refused = RefusedStatus(); !refused.empty())
            throw std::runtime_error(refused);
        Began_ = true;
        BeganAtUs_ = Clock_.NowMicroseconds();
        curl_off_t total = -1;
        curl_easy_getinfo(Curl_->Easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        // An unknown length arrives as -1 and is reported as 0, so a total of 0 does not prove an
        // empty body.
        if (Events_.Begin)
            Events_.Begin(std::max<curl_off_t>(total, 0));
    }
    (*Sink_)(data, size);
    // Must be counted before Throttle, which works out the due time from Done_.
    Done_ += static_cast<std::int64_t>(size);
    if (Events_.Progress)
        Events_.Progress(Done_);
    if (RateLimit_ > 0)
        Throttle();
}

void THttpClient::Throttle()
{
    // The bytes so far may not arrive earlier than the rate allows; the wait
    // keeps serving the queue so that Cancel still works.
    const std::int64_t dueUs = BeganAtUs_ + Done_ * 1000000 / RateLimit_;
    // With a limit of 50000, 100000 bytes are due 2000000 microseconds after the first delivery;
    // if 1500000 have passed, two sleeps of 250000 remain.
    while (!Aborted_) {
        const std::int64_t leftUs = dueUs - Clock_.NowMicroseconds();
        if (leftUs <= 0)
            return;
        Clock_.SleepMicroseconds(std::min<std::int64_t>(leftUs, WaitSliceMs * 1000));
        if (Events_.ServeQueue)
            Events_.ServeQueue();
    }
}

std::size_t THttpClient::OnHeader(char* data, std::size_t size, std::size_t count, void* self)
{
    auto* client = static_cast<THttpClient*>(self);
    const std::size_t bytes = size * count;
    std::string line(data, bytes);
    if (line.rfind("HTTP/", 0) == 0) {
        // Each response in a redirect chain starts with such a line, so the last one wins, and
        // clearing Location_ keeps an earlier target from being blamed.
        client->StatusLine_ = TrimLine(std::move(line));
        client->Location_.clear();
    } else if (LowerAscii(line.substr(0, 9)) == "location:") {
        client->Location_ = TrimLine(line.substr(9));
        // For a blank value the search returns npos, and the erase then empties the whole string.
        client->Location_.erase(0, client->Location_.find_first_not_of(" \t"));
    }
    // Any other count would make the library abort the transfer.
    return bytes;
}

} // namespace update
