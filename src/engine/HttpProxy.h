#pragma once

#include "engine/HttpBody.h"
#include "engine/IdTCPConnection.h"
#include "engine/ProxyRequest.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace engine {

// How the proxy asks its worker for an outbound connection: Connect opens
// one to host and port in place of any earlier one (raising ESocketError
// when it cannot), Drop closes it.
struct TProxyOutbound {
    std::function<void(const std::string& host, int port)> Connect;
    std::function<void()> Drop;
};

// One client of the HTTP proxy. Requests in absolute form go to their host
// in origin form; the client may keep its connection and send further
// requests, to the same host over the same outbound connection or to
// another one. Answers are framed as they stream back, so that a switch to
// another host waits until every answer of the old one has reached the
// client: nothing is lost and nothing comes out of order. CONNECT, and an
// answer "101 Switching Protocols", turn the pair into a plain tunnel.
//
// Every outbound byte passes through the outbound connection's handler,
// so the line is the same as for a port mapping.
class THttpProxy {
public:
    enum class TEnd { Closed, Tunnel };

    THttpProxy(TIdTCPConnection& local, TIdTCPClient& outbound, TProxyOutbound control);

    // Serves the client until either side ends it, or until the pair has
    // become a tunnel: then every byte the client sent so far has gone on
    // and the caller relays the rest untouched.
    TEnd Run();

    static constexpr std::size_t MaxResponseHead = 64 * 1024;
    // After an error answer, how long the client's further bytes are read
    // and dropped before the connection closes: closing with unread bytes
    // would reset it and could destroy the answer before the client reads it.
    static constexpr int LingerMs = 2000;

private:
    std::optional<TEnd> Advance();
    bool TakeNextRequest();
    std::optional<TEnd> SwitchTarget();
    void Forward();
    void WaitAndRead();
    void ServerData(const char* data, std::size_t length);
    void TrackResponses(std::string_view data);
    void ServerClosed();
    TEnd AnswerAndClose(const std::string& status, const std::string& line);
    bool Busy() const { return !Pending_.empty(); }
    bool SameTarget(const TProxyRequest& request) const;

    TIdTCPConnection& Local_;
    TIdTCPClient& Outbound_;
    TProxyOutbound Control_;

    std::vector<char> Chunk_;
    std::string FromClient_; // the client's bytes not yet handled
    std::size_t HeadScanned_ = 0;
    bool LineChecked_ = false;
    bool InRequestBody_ = false;
    THttpBody RequestBody_;
    // The next request, waiting until the old host's answers are through.
    std::optional<TProxyRequest> Held_;
    std::optional<std::string> Refusal_; // why the next request head cannot be served

    bool HasTarget_ = false;
    std::string TargetHost_;
    int TargetPort_ = 0;

    // One entry per request sent and not fully answered: whether it was HEAD.
    std::deque<bool> Pending_;
    std::string ResponseHead_;
    bool InResponseBody_ = false;
    THttpBody ResponseBody_;
    // The answers can no longer be framed: they pass until the server
    // closes, and then the client is closed too.
    bool Unframed_ = false;
    bool Upgraded_ = false;
};

} // namespace engine
