#include "engine/relay/HttpProxy.h"

#include "engine/http/HostRewrite.h"
#include "engine/http/HttpHead.h"
#include "engine/net/Socket.h"
#include "engine/record/ConnectionTrace.h"
#include "engine/relay/ConnectFailures.h"
#include "engine/relay/HostRules.h"

#include <cerrno>
#include <exception>

namespace engine {
namespace {

constexpr std::string_view Established = "HTTP/1.1 200 Connection established\r\n\r\n";

std::string LowerText(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return lower;
}

// The scheme, host and port of an Origin or a Referer; none for "null" and
// whatever is no URL.
struct TPageSite {
    std::string Scheme;
    std::string Host; // lower case, IPv6 without brackets
    int Port = 0;
};

std::optional<TPageSite> SiteOf(std::string_view url)
{
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos || schemeEnd == 0)
        return std::nullopt;
    TPageSite site;
    site.Scheme = LowerText(url.substr(0, schemeEnd));
    std::string_view authority = url.substr(schemeEnd + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view port;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        site.Host = LowerText(authority.substr(1, close - 1));
        if (authority.size() > close + 1 && authority[close + 1] == ':')
            port = authority.substr(close + 2);
    } else {
        const std::size_t colon = authority.find(':');
        site.Host = LowerText(authority.substr(0, colon));
        if (colon != std::string_view::npos)
            port = authority.substr(colon + 1);
    }
    if (site.Host.empty())
        return std::nullopt;
    site.Port = site.Scheme == "https" ? 443 : site.Scheme == "http" ? 80 : 0;
    if (!port.empty()) {
        int number = 0;
        for (const char c : port) {
            if (c < '0' || c > '9' || number > 65535)
                return std::nullopt;
            number = number * 10 + (c - '0');
        }
        site.Port = number;
    }
    return site;
}

} // namespace

THttpProxy::THttpProxy(TRelayPort& port, TProxyOutbound control) : Port_(port), Control_(std::move(control)) {}

bool THttpProxy::WantsClient() const
{
    // A request that waits for the old host's answers holds back the ones
    // behind it; a tunnel takes everything.
    return Upgraded_ || Closing_ || Swallowing_ || (!Held_ && !Refusal_);
}

void THttpProxy::FromClient(std::string_view bytes)
{
    if (Closing_ || Swallowing_)
        return; // read and dropped: until the client has seen the close, or for good
    if (Upgraded_) {
        Port_.SendToTarget(bytes);
        return;
    }
    FromClient_.append(bytes);
    Advance();
}

void THttpProxy::FromTarget(std::string_view bytes)
{
    if (Trace_ != nullptr && !Upgraded_)
        Trace_->FromTarget(bytes.size());
    if (!Upgraded_ && !Closing_)
        TrackResponses(bytes);
}

void THttpProxy::Advance()
{
    while (!Closing_ && !Upgraded_ && !Swallowing_) {
        if (InRequestBody_) {
            const std::size_t n = RequestBody_.Consume(FromClient_);
            if (n > 0)
                Port_.SendToTarget(std::string_view(FromClient_).substr(0, n));
            FromClient_.erase(0, n);
            if (!RequestBody_.Done())
                return;
            InRequestBody_ = false;
            if (Trace_ != nullptr)
                Trace_->RequestQueued();
        }
        if (!Held_ && !Refusal_ && !TakeNextRequest()) {
            // The client closed its sending side: nothing more can come.
            if (ClientEnded_ && !Owed())
                CloseClient();
            return;
        }
        if (Refusal_) {
            // Answers still owed to the client come first.
            if (!Busy())
                AnswerAndClose("400 Bad Request", *Refusal_);
            return;
        }
        // Pipelined requests to the host of the open connection go on at
        // once; its answers come back in order anyway. Each follows the
        // rules in force when it arrives: one that now blocks its host, or
        // swallows it, takes the way of a new host.
        // One that a public page sent to a private address takes it too, and
        // is refused there.
        if (SameTarget(*Held_) && HasTarget_ && !Unframed_ && !(TargetPrivate_ && PublicPage(*Held_))) {
            const std::shared_ptr<const TRuleInForce> rule = RuleOf(*Held_);
            if (!rule || (rule->Rule.Kind != TRuleAction::Block && rule->Rule.Kind != TRuleAction::Blackhole)) {
                TraceRule(rule.get());
                Port_.UseRule(rule);
                Forward();
                continue;
            }
        }
        // Whatever the old host has not taken yet must not reach the new one.
        if (Busy() || InResponseBody_ || Port_.SendingToTarget())
            return;
        SwitchTarget();
        if (Held_ && !Closing_ && !Upgraded_) // a request that goes on over the new connection
            Forward();
    }
}

bool THttpProxy::TakeNextRequest()
{
    // A head that trickles in is searched from where the last look ended.
    const std::size_t end = FindHeadEnd(FromClient_, HeadScanned_ >= 3 ? HeadScanned_ - 3 : 0);
    try {
        if (end == std::string::npos) {
            if (!LineChecked_) {
                CheckRequestLine(FromClient_);
                LineChecked_ = FromClient_.find('\n', FromClient_.find_first_not_of("\r\n")) != std::string::npos;
            }
            HeadScanned_ = FromClient_.size();
            if (FromClient_.size() > MaxRequestHead)
                throw EProxyRequest("The request head is too long.");
            return false;
        }
        HeadScanned_ = 0;
        LineChecked_ = false;
        if (end > MaxRequestHead)
            throw EProxyRequest("The request head is too long.");
        TProxyRequest request = ParseProxyRequest(std::string_view(FromClient_).substr(0, end));
        // Through itself, a request would come back as a new client for
        // ever, each holding a connection.
        if (Control_.IsSelf(request.Host, request.Port))
            throw EProxyRequest(std::string(SelfRefusal));
        Held_ = std::move(request);
        if (Trace_ != nullptr)
            Trace_->RequestTaken(std::string_view(FromClient_).substr(0, end), Held_->Host, Held_->Port);
        FromClient_.erase(0, end);
        if (Control_.Took)
            Control_.Took();
    } catch (const EProxyRequest& e) {
        Refusal_ = e.what();
    }
    return true;
}

std::shared_ptr<const TRuleInForce> THttpProxy::RuleOf(const TProxyRequest& request) const
{
    return Control_.Rule ? Control_.Rule(request.Host, request.Port) : nullptr;
}

bool THttpProxy::SameTarget(const TProxyRequest& request) const
{
    return !request.Tunnel && request.Host == TargetHost_ && request.Port == TargetPort_;
}

void THttpProxy::SwitchTarget()
{
    const TProxyRequest& request = *Held_;
    Control_.Drop();
    HasTarget_ = false;
    Unframed_ = false;
    ResponseHead_.clear();
    const std::shared_ptr<const TRuleInForce> rule = RuleOf(request);
    TraceRule(rule.get());
    if (rule && rule->Rule.Kind == TRuleAction::Block) {
        AnswerAndClose("502 Bad Gateway", "blocked by rule " + rule->Rule.Pattern);
        return;
    }
    if (rule && rule->Rule.Kind == TRuleAction::Blackhole) {
        // A hung server: the request is taken and nothing ever comes back,
        // not even a tunnel's 200, until the client gives up.
        Swallowing_ = true;
        if (Trace_ != nullptr)
            Trace_->BlackHoled();
        Held_.reset();
        FromClient_.clear();
        return;
    }
    Port_.UseRule(rule);
    const std::optional<std::string> page = request.Tunnel ? std::nullopt : PublicPage(request);
    std::string address;
    if (Trace_ != nullptr)
        Trace_->Connecting();
    Port_.LookUp(request.Host);
    try {
        address = Control_.Connect(request.Host, request.Port, page.has_value());
    } catch (const ESocketError& e) {
        if (page && e.Code == EACCES) {
            AnswerAndClose("403 Forbidden", "A public page (" + *page + ") may not reach " +
                                                HostAndPort(request.Host, request.Port) +
                                                ", a loopback or private address; --allow-private-targets allows it.");
            return;
        }
        AnswerAndClose("502 Bad Gateway", FailureLine({request.Host, request.Port, e.Reason}));
        return;
    }
    Port_.TargetOpened();
    HasTarget_ = true;
    TargetPrivate_ = IsPrivateAddress(address);
    TargetHost_ = request.Host;
    TargetPort_ = request.Port;
    if (!request.Tunnel)
        return;
    if (Trace_ != nullptr)
        Trace_->Tunnel(Established.size());
    Held_.reset();
    Port_.SendToClient(Established);
    BecomeTunnel();
}

std::optional<std::string> THttpProxy::PublicPage(const TProxyRequest& request) const
{
    if (Control_.AllowPrivateTargets)
        return std::nullopt;
    if (request.Origin)
        return PrivateSite(*request.Origin) ? std::nullopt : std::optional(*request.Origin);
    if (request.Referer) {
        if (PrivateSite(*request.Referer))
            return std::nullopt;
        // The page's path may hold what is nobody's business.
        const std::optional<TPageSite> site = SiteOf(*request.Referer);
        return site ? site->Scheme + "://" + HostAndPort(site->Host, site->Port) : std::string("a page");
    }
    // A browser's fetch from another site that hides its page (a
    // no-referrer policy) cannot be told from a public one.
    if (request.FetchSite && LowerText(*request.FetchSite) == "cross-site")
        return std::string("a cross-site request with neither Origin nor Referer");
    return std::nullopt;
}

bool THttpProxy::PrivateSite(std::string_view url) const
{
    const std::optional<TPageSite> site = SiteOf(url);
    if (!site)
        return false; // "null": a sandboxed or local file's page, which could be anybody's
    if (site->Host == "localhost" || site->Host.ends_with(".localhost"))
        return true;
    if (IsNumericAddress(site->Host))
        return IsPrivateAddress(site->Host);
    // A name the test suite pointed at its own server is that server's.
    const std::optional<std::string> mapped = Control_.Mapped ? Control_.Mapped(site->Host, site->Port) : std::nullopt;
    return mapped && IsPrivateAddress(*mapped);
}

void THttpProxy::BecomeTunnel()
{
    Upgraded_ = true;
    // A client may send its first bytes for the tunnel without waiting.
    if (!FromClient_.empty())
        Port_.SendToTarget(FromClient_);
    FromClient_.clear();
    Port_.BecomeTunnel();
}

void THttpProxy::Forward()
{
    TProxyRequest request = std::move(*Held_);
    Held_.reset();
    Pending_.push_back({request.Method == "HEAD", request.KeepAlive});
    if (Trace_ != nullptr)
        Trace_->Forwarded(request.ForwardHead.size());
    Port_.SendToTarget(request.ForwardHead);
    RequestBody_ = request.Body;
    InRequestBody_ = !RequestBody_.Done();
    if (Trace_ != nullptr && !InRequestBody_)
        Trace_->RequestQueued();
}

void THttpProxy::TrackResponses(std::string_view data)
{
    while (!data.empty() && !Unframed_ && !Upgraded_ && !Closing_) {
        if (InResponseBody_) {
            data.remove_prefix(ResponseBody_.Consume(data));
            if (ResponseBody_.Broken())
                Unframed_ = true;
            if (ResponseBody_.Done()) {
                InResponseBody_ = false;
                TraceAnswerEnd(data.size());
                AnswerEnded(ResponseKeepAlive_);
            }
            continue;
        }
        const std::size_t had = ResponseHead_.size();
        ResponseHead_.append(data);
        const std::size_t end = FindHeadEnd(ResponseHead_, had >= 3 ? had - 3 : 0);
        if (end == std::string::npos) {
            if (ResponseHead_.size() > MaxResponseHead)
                Unframed_ = true;
            return;
        }
        data.remove_prefix(end - had);
        TResponseHead response;
        const bool toHead = !Pending_.empty() && Pending_.front().Head;
        const bool parsed = ParseResponseHead(std::string_view(ResponseHead_).substr(0, end), toHead, response);
        if (parsed && Trace_ != nullptr)
            Trace_->AnswerHead(std::string_view(ResponseHead_).substr(0, end), data.size());
        ResponseHead_.clear();
        // An answer nobody asked for, or none at all: where the answers
        // end is unknown from here on.
        if (!parsed || Pending_.empty()) {
            Unframed_ = true;
            return;
        }
        if (response.Status == 101) {
            BecomeTunnel();
            return;
        }
        if (response.Status < 200)
            continue; // an interim answer; the final one follows
        ResponseBody_ = response.Body;
        ResponseKeepAlive_ = response.KeepAlive;
        if (ResponseBody_.Done()) {
            TraceAnswerEnd(data.size());
            AnswerEnded(response.KeepAlive);
        } else {
            InResponseBody_ = true;
        }
    }
}

void THttpProxy::AnswerEnded(bool keepAlive)
{
    const bool clientKeeps = Pending_.front().KeepAlive;
    Pending_.pop_front();
    // The client reads this answer to its end only if the connection ends
    // with it: it must see the close as soon as the answer is through.
    if (!clientKeeps || !keepAlive)
        CloseClient();
}

void THttpProxy::ClientEnded(bool reset)
{
    // At a black hole the client is the one who gives up.
    if (Trace_ != nullptr && Swallowing_)
        Trace_->Ended(reset ? TConnectionTrace::TEnd::Reset : TConnectionTrace::TEnd::Closed);
    if (reset) {
        // As a direct connection would: the target sees the reset too.
        Closing_ = true;
        Port_.ResetTarget();
        return;
    }
    ClientEnded_ = true;
    Advance();
    // A body cut short by the client's close can never be whole: the target
    // sees the close, as a direct client's would.
    if (InRequestBody_ && !Closing_) {
        InRequestBody_ = false;
        Port_.CloseTarget();
        Advance();
    }
}

void THttpProxy::TargetClosed(bool reset)
{
    if (Trace_ != nullptr)
        Trace_->TargetClosed(reset);
    Control_.Drop();
    HasTarget_ = false;
    // The client knows where an answer ends by the close alone, or requests
    // it sent will never be answered: it must see the close too, and will
    // send those again on a new connection. Under a reset it sees a reset:
    // the answer is cut, not whole.
    const bool owed = Unframed_ || Upgraded_ || Busy() || InRequestBody_ || !ResponseHead_.empty();
    if (owed) {
        CloseClient(reset);
        return;
    }
    TargetHost_.clear();
    TargetPort_ = 0;
    if (ClientEnded_ && !Owed())
        CloseClient();
}

void THttpProxy::AnswerAndClose(const std::string& status, const std::string& line)
{
    const std::string body = line + "\n";
    const std::string answer =
        "HTTP/1.1 " + status +
        "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    if (Trace_ != nullptr)
        Trace_->OwnAnswer(answer);
    Port_.SendToClient(answer);
    CloseClient();
}

void THttpProxy::CloseClient(bool reset)
{
    if (Closing_)
        return;
    Closing_ = true;
    Held_.reset();
    Refusal_.reset();
    if (reset)
        Port_.ResetClient();
    else
        Port_.CloseClient();
}

void THttpProxy::TraceRule(const TRuleInForce* rule)
{
    if (Trace_ != nullptr)
        Trace_->RuleApplies(rule == nullptr ? std::string() : rule->Rule.Pattern + "=" + rule->Rule.Action);
}

void THttpProxy::TraceAnswerEnd(std::size_t rest)
{
    if (Trace_ != nullptr)
        Trace_->AnswerEnded(rest);
}

} // namespace engine
