#include "engine/control/ControlServer.h"

#include "engine/control/ControlRequest.h"
#include "engine/http/HttpHead.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

namespace engine {
namespace {

using TControlClock = std::chrono::steady_clock;

// Ample for a page that opens connections by the dozen: a test suite's
// connect that found the queue full would wait a second for its retry.
constexpr int ControlBacklog = 128;
constexpr std::size_t ReadSize = 16 * 1024;
// A port picked for 127.0.0.1 may be taken on ::1 by another program; the
// next pick is tried this many times.
constexpr int PortAttempts = 20;
// After the last answer of a connection the client's unread bytes are read
// and dropped for up to this long: closing with them unread would reset the
// connection, and the client could lose the answer.
constexpr std::chrono::milliseconds LingerTime{1000};
// After accept() failed for want of descriptors, the listeners rest this long
// rather than wake the thread again at once.
constexpr std::chrono::milliseconds AcceptPause{500};

void MakeNonBlocking(const TSocket& socket)
{
    ::fcntl(socket.Fd(), F_SETFL, ::fcntl(socket.Fd(), F_GETFL) | O_NONBLOCK);
}

// One client of the control server, only ever touched by its thread.
struct TControlClient {
    TSocket Socket;
    TControlRequestReader Reader;
    std::string Output; // answers not yet sent, from Sent on
    std::size_t Sent = 0;
    // The last answer is in Output; no request after it is served.
    bool Closing = false;
    // The last answer is out and writing is shut down: reading until the client closes.
    bool Lingering = false;
    bool Done = false;
    // A request of it has been served, not refused: a test suite's kept
    // connection, which a page's own (refused and closed) never become.
    bool Served = false;
    TControlClock::time_point Deadline;

    // Between requests, or on its way out: closing it loses nothing the
    // client is owed or is still sending.
    bool Evictable() const
    {
        if (Lingering)
            return true;
        // Bytes not read yet are a request under way too.
        int unread = 0;
        return !Closing && Sent >= Output.size() && Reader.Idle() && ::ioctl(Socket.Fd(), FIONREAD, &unread) == 0 &&
               unread == 0;
    }
};

// The client to close for a newcomer when every slot is taken: the one
// idle the longest (the earliest deadline) among those leaving anyway, else
// among those that have sent nothing yet, else among the rest; none while
// all are in the middle of a request.
TControlClient* LongestIdle(const std::vector<std::unique_ptr<TControlClient>>& clients)
{
    const auto rank = [](const TControlClient& client) { return client.Lingering ? 0 : client.Served ? 2 : 1; };
    TControlClient* chosen = nullptr;
    for (const auto& client : clients) {
        if (client->Done || !client->Evictable())
            continue;
        if (chosen == nullptr || rank(*client) < rank(*chosen) ||
            (rank(*client) == rank(*chosen) && client->Deadline < chosen->Deadline))
            chosen = client.get();
    }
    return chosen;
}

// A loopback name or address with the server's port, as a client on this
// machine writes it: "localhost:P", "127.x.y.z:P", "[::1]:P", in any case.
// Anything else may be a web page's own name that its owner made resolve to
// 127.0.0.1 (DNS rebinding), which a browser lets the page read.
bool IsLoopbackHost(std::optional<std::string_view> host, int port)
{
    if (!host)
        return false;
    std::string name;
    std::string_view portText;
    bool loopback = false;
    if (host->starts_with('[')) {
        const std::size_t close = host->find(']');
        if (close == std::string_view::npos || host->substr(close + 1, 1) != ":")
            return false;
        name = host->substr(1, close - 1);
        portText = host->substr(close + 2);
        in6_addr address{};
        loopback = ::inet_pton(AF_INET6, name.c_str(), &address) == 1 && IN6_IS_ADDR_LOOPBACK(&address);
    } else {
        const std::size_t colon = host->find(':');
        if (colon == std::string_view::npos)
            return false;
        name = host->substr(0, colon);
        portText = host->substr(colon + 1);
        in_addr address{};
        loopback = SameText(name, "localhost") ||
                   (::inet_pton(AF_INET, name.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127);
    }
    return loopback && portText == std::to_string(port);
}

// Browsers send these on every request they make, whatever made it (a
// script, a form, an <img>, a navigation): no test suite's client does.
std::optional<std::string_view> FetchMetadata(const TControlRequest& request)
{
    for (const auto& [name, value] : request.Headers) {
        if (name.size() > 10 && SameText(std::string_view(name).substr(0, 10), "Sec-Fetch-"))
            return name;
    }
    return std::nullopt;
}

// A method that may change something, whatever its spelling: only the
// reading ones are let through without a JSON body type.
bool IsWrite(std::string_view method)
{
    return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

// "application/json", parameters such as "; charset=utf-8" allowed. A form
// or a simple cross-site request cannot send this type without the browser
// asking first, and that asking (OPTIONS with an Origin) is refused.
bool IsJsonType(std::optional<std::string_view> type)
{
    if (!type)
        return false;
    std::string_view media = type->substr(0, type->find(';'));
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t'))
        media.remove_suffix(1);
    return SameText(media, "application/json");
}

std::string_view ReasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 411:
        return "Length Required";
    case 413:
        return "Content Too Large";
    case 415:
        return "Unsupported Media Type";
    case 422:
        return "Unprocessable Content";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return status < 400 ? "OK" : status < 500 ? "Client Error" : "Server Error";
    }
}

// The answer on the wire. No Access-Control-Allow-* header ever: a browser
// then keeps every answer from the page that asked.
std::string Render(const TControlAnswer& answer, bool headOnly, bool close)
{
    // A status the handler made up (or an interim one) would break the framing.
    const int status = answer.Status >= 200 && answer.Status <= 599 ? answer.Status : 500;
    const bool noBody = status == 204 || status == 304;
    std::string body = noBody ? std::string() : answer.Body.Dump() + "\n";
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(ReasonPhrase(status)) + "\r\n";
    // nosniff: a page that loads an answer as a script or an image gets
    // nothing run or shown, and so cannot tell that the API is there.
    out += "Content-Type: application/json\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
    if (!noBody)
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // The handler's text must not be able to start a header of its own.
    if (!answer.Allow.empty() &&
        std::none_of(answer.Allow.begin(), answer.Allow.end(), [](char c) { return c == '\r' || c == '\n'; }))
        out += "Allow: " + answer.Allow + "\r\n";
    if (close)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (!headOnly)
        out += body;
    return out;
}

// Sends what it can without waiting; false when the connection failed.
bool FlushClient(TControlClient& client, TControlClock::time_point now)
{
    while (client.Sent < client.Output.size()) {
        const int n =
            client.Socket.Send(client.Output.data() + client.Sent,
                               static_cast<int>(std::min<std::size_t>(client.Output.size() - client.Sent, 1 << 20)));
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK;
        client.Sent += static_cast<std::size_t>(n);
        client.Deadline = now + TControlServer::IdleTime;
    }
    client.Output.clear();
    client.Sent = 0;
    if (client.Closing && !client.Lingering) {
        ::shutdown(client.Socket.Fd(), SHUT_WR);
        client.Lingering = true;
        client.Deadline = now + LingerTime;
    }
    return true;
}

// Listens at port on 127.0.0.1 and on ::1 (where the machine has IPv6) into
// listeners; empty, or why it could not. retry: another port might work.
std::string ListenOnLoopbacks(int port, std::vector<TSocket>& listeners, bool& retry)
{
    retry = false;
    listeners.clear();
    try {
        listeners.push_back(TSocket::Listen(port, ControlBacklog, "127.0.0.1"));
    } catch (const ESocketError& e) {
        return "Cannot listen on 127.0.0.1 port " + std::to_string(port) + ": " + e.Reason;
    }
    const int chosen = listeners.front().LocalPort();
    try {
        listeners.push_back(TSocket::Listen(chosen, ControlBacklog, "::1"));
    } catch (const ESocketError& e) {
        // A port taken or forbidden is a real failure; any other error means
        // the machine has no IPv6 loopback to listen on.
        if (e.Code == EADDRINUSE || e.Code == EACCES) {
            listeners.clear();
            retry = port == 0;
            return "Cannot listen on ::1 port " + std::to_string(chosen) + ": " + e.Reason;
        }
    }
    return {};
}

} // namespace

TControlServer::TControlServer(TControlHandler& handler) : Handler_(handler) {}

TControlServer::~TControlServer()
{
    Stop();
}

std::string TControlServer::Start(int port)
{
    if (Thread_.joinable())
        return "The control server is already running on port " + std::to_string(Port_);
    if (port < 0 || port > 65535)
        return "Cannot listen on port " + std::to_string(port) + ": no such port";
    std::string error;
    bool retry = true;
    for (int attempt = 0; retry && attempt < PortAttempts; ++attempt)
        error = ListenOnLoopbacks(port, Listeners_, retry);
    if (!error.empty())
        return error;
    for (const TSocket& listener : Listeners_)
        MakeNonBlocking(listener);
    Port_ = Listeners_.front().LocalPort();
    Wake_.Clear();
    Stopping_.store(false);
    Thread_ = std::thread(&TControlServer::Serve, this);
    return {};
}

void TControlServer::Stop()
{
    if (!Thread_.joinable())
        return;
    Stopping_.store(true);
    Wake_.Set(0);
    Thread_.join();
    Listeners_.clear();
    Port_ = 0;
}

TControlAnswer TControlServer::Checked(const TControlRequest& request, bool& refused)
{
    refused = true;
    if (request.Header("Origin"))
        return ControlError(403, "requests from web pages are refused (the request has an Origin header)");
    if (const auto name = FetchMetadata(request))
        return ControlError(403, "requests from web pages are refused (the request has a " + std::string(*name) +
                                     " header)");
    if (!IsLoopbackHost(request.Header("Host"), Port_))
        return ControlError(403,
                            "the Host header must be localhost, 127.0.0.1 or [::1] with port " + std::to_string(Port_));
    // A write without a body may come without a type (a DELETE as most
    // clients send it); one that names a type, or has a body, must say JSON.
    const std::optional<std::string_view> type = request.Header("Content-Type");
    if (IsWrite(request.Method) && (type || !request.Body.empty()) && !IsJsonType(type))
        return ControlError(415,
                            "a " + request.Method + " request with a body must have Content-Type: application/json");
    TControlCall call;
    call.Method = request.Method;
    call.Path = request.Path();
    call.Query = request.Query();
    if (!request.Body.empty()) {
        std::string error;
        call.Body = TJson::Parse(request.Body, &error);
        if (!call.Body)
            return ControlError(400, error);
    }
    refused = false;
    try {
        return Handler_.Handle(call);
    } catch (const std::exception& e) {
        return ControlError(500, e.what());
    } catch (...) {
        return ControlError(500, "the request failed");
    }
}

std::string TControlServer::Answer(const TControlRequest& request, bool& close)
{
    bool refused = false;
    const TControlAnswer answer = Checked(request, refused);
    // A refused client is most likely a web page: keeping its connection
    // would let it hold every slot.
    close = !request.KeepAlive || refused;
    return Render(answer, request.Method == "HEAD", close);
}

void TControlServer::Serve()
{
    std::vector<std::unique_ptr<TControlClient>> clients;
    std::vector<pollfd> polled;
    TControlClock::time_point acceptPausedUntil;
    for (;;) {
        auto now = TControlClock::now();
        const bool accepting =
            now >= acceptPausedUntil && (clients.size() < MaxClients || LongestIdle(clients) != nullptr);
        polled.clear();
        polled.push_back({Wake_.Fd(), POLLIN, 0});
        for (const TSocket& listener : Listeners_)
            polled.push_back({accepting ? listener.Fd() : -1, POLLIN, 0});
        TControlClock::time_point next = now + IdleTime;
        if (now < acceptPausedUntil)
            next = acceptPausedUntil;
        for (const auto& client : clients) {
            // A client's next request is read only once its answers are out,
            // so that one that never reads cannot make the server buffer without end.
            const short events = client->Sent < client->Output.size() ? POLLOUT : POLLIN;
            polled.push_back({client->Socket.Fd(), events, 0});
            next = std::min(next, client->Deadline);
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
        ::poll(polled.data(), polled.size(), static_cast<int>(std::clamp<std::int64_t>(wait, 0, 60'000)));
        if (Stopping_.load())
            return;
        now = TControlClock::now();

        for (std::size_t i = 0; i < Listeners_.size(); ++i) {
            if ((polled[1 + i].revents & POLLIN) == 0)
                continue;
            // A page may open connections by the dozen and leave them idle;
            // a newcomer (a test suite's request, likely) gets the slot of
            // the one idle the longest.
            const auto open = std::count_if(clients.begin(), clients.end(), [](const auto& c) { return !c->Done; });
            if (static_cast<std::size_t>(open) >= MaxClients) {
                TControlClient* idle = LongestIdle(clients);
                if (idle == nullptr)
                    break;
                idle->Done = true;
                idle->Socket.Close();
            }
            int error = 0;
            TSocket socket = Listeners_[i].Accept(error);
            if (!socket.Valid()) {
                if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM)
                    acceptPausedUntil = now + AcceptPause;
                continue;
            }
            MakeNonBlocking(socket);
            const int on = 1;
            ::setsockopt(socket.Fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            auto client = std::make_unique<TControlClient>();
            client->Socket = std::move(socket);
            client->Deadline = now + IdleTime;
            clients.push_back(std::move(client));
        }

        const std::size_t firstClient = 1 + Listeners_.size();
        for (std::size_t i = 0; i + firstClient < polled.size(); ++i) {
            TControlClient& client = *clients[i];
            if (client.Done) // closed for a newcomer above
                continue;
            const short revents = polled[firstClient + i].revents;
            if (revents == 0) {
                client.Done = now >= client.Deadline;
                continue;
            }
            if (client.Sent < client.Output.size()) {
                client.Done = !FlushClient(client, now);
                continue;
            }
            char buffer[ReadSize];
            const int n = client.Socket.Receive(buffer, sizeof buffer);
            if (n <= 0) {
                client.Done = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                continue;
            }
            if (client.Lingering)
                continue;
            client.Deadline = now + IdleTime;
            client.Reader.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
            while (!client.Closing) {
                const std::optional<TControlRequest> request = client.Reader.Next();
                if (!request)
                    break;
                bool close = false;
                client.Output += Answer(*request, close);
                client.Closing = close;
                client.Served = client.Served || !close;
            }
            if (!client.Closing) {
                if (const auto& failure = client.Reader.Failure()) {
                    client.Output += Render(ControlError(failure->Status, failure->Text), false, true);
                    client.Closing = true;
                } else if (client.Reader.TakeContinue()) {
                    client.Output += "HTTP/1.1 100 Continue\r\n\r\n";
                }
            }
            client.Done = !FlushClient(client, now);
        }
        std::erase_if(clients, [](const auto& client) { return client->Done; });
    }
}

} // namespace engine
