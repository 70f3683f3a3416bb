#pragma once

#include "engine/http/HttpBody.h"
#include "engine/http/ProxyRequest.h"
#include "engine/net/IdTCPConnection.h"
#include "engine/relay/RelayStream.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace engine {

class TConnectionTrace;

// How the proxy asks its worker for an outbound connection: Connect opens
// one to host and port in place of any earlier one, with publicOnly to a
// public address alone (raising ESocketError when it cannot, EACCES when the
// host has only private ones), and gives the address it reached; Drop closes
// it, IsSelf tells a target that is the proxy itself.
struct TProxyOutbound {
    std::function<std::string(const std::string& host, int port, bool publicOnly)> Connect;
    std::function<void()> Drop;
    std::function<bool(const std::string& host, int port)> IsSelf;
    // The host rule of a target; none when no rule matches.
    std::function<std::shared_ptr<const TRuleInForce>(const std::string& host, int port)> Rule;
    // Told of each request head as it is taken, before anything is sent on.
    std::function<void()> Took;
    // The address a name is mapped to (TNameMap); none: it is looked up.
    std::function<std::optional<std::string>(const std::string& host, int port)> Mapped;
    // Public pages may reach loopback and private addresses too.
    bool AllowPrivateTargets = false;
};

// One client of the HTTP proxy, at the far end of the relay loop's line.
// Requests in absolute form go to their host in origin form; the client may
// keep its connection and send further requests, to the same host over the
// same outbound connection or to another one. Answers are framed as they
// are read, so that a switch to another host waits until every answer of
// the old one is through: nothing is lost and nothing comes out of order.
// CONNECT, and an answer "101 Switching Protocols", turn the pair into a
// plain tunnel. An answer after which either side ends the connection ends
// the client's too, and so does the last answer owed to a client that has
// closed its sending side; a target's reset under an answer resets the
// client's connection after the bytes that came before it.
//
// The proxy sits at the client's end of the line: it reads each request
// head as it arrives and picks its host's rule before anything crosses, so
// that what it sends on, and the answer, cross that rule's line (or none).
// Every outbound byte passes through the outbound connection's handler,
// so the line is the same as for a port mapping.
//
// A browser keeps public pages from loopback and private addresses; behind
// a proxy it no longer sees where a name leads, so the proxy does it: a
// plain request sent by a public page (PublicPage) is connected to public
// addresses only, and answered 403 where its host has no other, unless
// private targets are allowed.
class THttpProxy final : public TRelayStream {
public:
    THttpProxy(TRelayPort& port, TProxyOutbound control);

    bool WantsClient() const override;
    void FromClient(std::string_view bytes) override;
    void FromTarget(std::string_view bytes) override;
    void ClientEnded(bool reset) override;
    void TargetClosed(bool reset) override;
    void Advance() override;
    // Told what each request and answer is and where it ends; none: nothing is recorded.
    void SetTrace(TConnectionTrace* trace) { Trace_ = trace; }

    static constexpr std::size_t MaxResponseHead = 64 * 1024;
    static constexpr std::string_view SelfRefusal = "The proxy cannot relay to itself.";

private:
    struct TPending {
        bool Head = false;      // a HEAD request: its answer has no body
        bool KeepAlive = false; // the client keeps the connection after the answer
    };

    bool TakeNextRequest();
    void SwitchTarget();
    void Forward();
    void TrackResponses(std::string_view data);
    void AnswerEnded(bool keepAlive);
    void AnswerAndClose(const std::string& status, const std::string& line);
    void BecomeTunnel();
    void CloseClient(bool reset = false);
    bool Busy() const { return !Pending_.empty(); }
    // An answer is still owed to the client, or a request of it still goes out.
    bool Owed() const { return Busy() || InResponseBody_ || Held_.has_value() || InRequestBody_; }
    bool SameTarget(const TProxyRequest& request) const;
    // Whether a page that is not on this machine or a private network sent
    // it (its Origin, else its Referer, else a cross-site fetch), so that it
    // must not reach a private address; empty when it may. The text names the page.
    std::optional<std::string> PublicPage(const TProxyRequest& request) const;
    bool PrivateSite(std::string_view url) const;
    std::shared_ptr<const TRuleInForce> RuleOf(const TProxyRequest& request) const;
    void TraceRule(const TRuleInForce* rule);
    void TraceAnswerEnd(std::size_t rest);

    TRelayPort& Port_;
    TProxyOutbound Control_;
    TConnectionTrace* Trace_ = nullptr;

    std::string FromClient_; // the client's bytes not yet handled
    std::size_t HeadScanned_ = 0;
    bool LineChecked_ = false;
    bool InRequestBody_ = false;
    THttpBody RequestBody_;
    // The next request, waiting until the old host's answers are through.
    std::optional<TProxyRequest> Held_;
    std::optional<std::string> Refusal_; // why the next request head cannot be served

    bool HasTarget_ = false;
    bool TargetPrivate_ = false; // the open target's address is loopback or private
    std::string TargetHost_;
    int TargetPort_ = 0;

    // One entry per request sent and not fully answered.
    std::deque<TPending> Pending_;
    std::string ResponseHead_;
    bool InResponseBody_ = false;
    bool ResponseKeepAlive_ = true;
    THttpBody ResponseBody_;
    // The answers can no longer be framed: they pass until the server
    // closes, and then the client is closed too.
    bool Unframed_ = false;
    bool Upgraded_ = false;    // a tunnel: bytes pass both ways untouched
    bool Closing_ = false;     // the client is being closed; nothing more is served
    bool ClientEnded_ = false; // the client sends nothing more: it is closed once nothing is owed
    bool Swallowing_ = false;  // a black hole: everything is read and dropped, nothing answered
};

} // namespace engine
