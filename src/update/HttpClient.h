#pragma once

#include "platform/Clock.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace update {

// The three transfer events and the hook that keeps the window responsive
// while a request blocks the user-interface thread.
struct THttpEvents {
    std::function<void(std::int64_t total)> Begin;
    std::function<void(std::int64_t done)> Progress;
    std::function<void()> End;
    std::function<void()> ServeQueue;
};

using TFormFields = std::vector<std::pair<std::string, std::string>>;

// One HTTP client for all requests of an update session: one connection
// handle with its own cookie store, redirects followed, an optional rate
// limit. Requests block the calling thread but wait in short slices, calling
// ServeQueue between them, so a Cancel click can reach Disconnect().
// Addresses come from the update server, so every request and every redirect
// is held to http and https, and no request waits for ever.
class THttpClient {
public:
    using TSink = std::function<void(const char* data, std::size_t size)>;

    // How long one wait for the network may last before the queue is served.
    static constexpr long WaitSliceMs = 250;
    static constexpr std::chrono::seconds DefaultConnectTimeout{30};
    static constexpr std::chrono::seconds DefaultIdleTimeout{60};

    THttpClient();
    // A client whose rate limit reads and waits on `clock`.
    explicit THttpClient(platform::TClock& clock);
    virtual ~THttpClient();
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    void SetEvents(THttpEvents events);
    void ClearCookies();
    // Bytes per second for both directions; 0 or less means no limit. Received
    // data is paced here rather than by the library, whose checks come only
    // after large batches of reads and so let a whole small file through.
    void SetRateLimit(std::int32_t bytesPerSecond);
    // `connect`: longest wait for a connection; `idle`: longest time without
    // a single byte received or sent before the request fails.
    void SetTimeouts(std::chrono::seconds connect, std::chrono::seconds idle);
    std::chrono::seconds ConnectTimeout() const { return Connect_; }
    std::chrono::seconds IdleTimeout() const { return Idle_; }

    std::string Get(const std::string& url);
    void GetInto(const std::string& url, const TSink& sink);
    std::string PostForm(const std::string& url, const TFormFields& fields);

    // Ends the running transfer; it then fails. Safe to call from the events.
    void Disconnect();

protected:
    // Where a request leaves for the network, after its address has passed
    // the scheme check; `form` is null for a GET.
    virtual void Transfer(const std::string& url, const TFormFields* form, const TSink& sink);

private:
    struct TCurl;

    static void CheckScheme(const std::string& url);
    void Perform(const TSink& sink);
    long ResponseCode() const;
    std::string RefusedStatus() const;
    void Wait();
    void Finish(int code);
    static std::size_t OnWrite(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
    void Deliver(const char* data, std::size_t size);
    void Throttle();

    platform::TClock& Clock_;
    std::unique_ptr<TCurl> Curl_;
    THttpEvents Events_;
    const TSink* Sink_ = nullptr;
    std::string StatusLine_;
    std::string Location_;
    bool Began_ = false;
    bool Aborted_ = false;
    std::int64_t Done_ = 0;
    std::int32_t RateLimit_ = 0;
    std::int64_t BeganAtUs_ = 0;
    std::chrono::seconds Connect_ = DefaultConnectTimeout;
    std::chrono::seconds Idle_ = DefaultIdleTimeout;
    std::exception_ptr Failure_;
};

} // namespace update
