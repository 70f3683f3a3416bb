#include "engine/relay/IdMappedPortThread.h"

#include "engine/http/HostRewrite.h"
#include "engine/relay/HttpProxy.h"
#include "engine/relay/IdMappedPortTCP.h"
#include "engine/relay/RelayLoop.h"
#include "platform/Clock.h"

#include <exception>

namespace engine {

TIdMappedPortThread::TIdMappedPortThread(TIdMappedPortTCP& server, TSocket accepted, std::string mappedHost,
                                         int mappedPort, std::uint64_t id)
    : Server_(server),
      Id_(id),
      OpenedAtMs_(platform::SystemClock().NowMilliseconds()),
      MappedHost_(std::move(mappedHost)),
      MappedPort_(mappedPort)
{
    PeerAddress_ = accepted.PeerAddress();
    PeerPort_ = accepted.PeerPort();
    Local_.Open(std::move(accepted));
}

TIdMappedPortThread::~TIdMappedPortThread()
{
    Join();
}

void TIdMappedPortThread::Start()
{
    Thread_ = std::thread(&TIdMappedPortThread::Run, this);
}

void TIdMappedPortThread::Join()
{
    if (Thread_.joinable())
        Thread_.join();
}

void TIdMappedPortThread::Abort(bool reset)
{
    platform::TLock guard(AbortLock_);
    Aborted_.store(true);
    // After the reset the socket is closed for the system, and the shutdown below sends nothing.
    if (reset)
        Local_.Socket().Reset();
    Local_.Disconnect();
    if (Abortable_ != nullptr)
        Abortable_->Abort();
    Stop_.Ring();
}

void TIdMappedPortThread::StartTrace()
{
    if (Server_.Record == nullptr || !Server_.Record->On())
        return;
    TRelayClock& clock = Server_.Clock != nullptr ? *Server_.Clock : TraceClock_;
    Trace_ = std::make_unique<TConnectionTrace>(*Server_.Record, clock, Server_.Line().Live,
                                                HostAndPort(PeerAddress_, PeerPort_), Id_);
    if (!Server_.ProxyMode)
        Trace_->MappedConnection(MappedHost_, MappedPort_);
}

void TIdMappedPortThread::Run()
{
    // Offline as airplane mode: a new client is refused before anything else happens.
    if (Server_.Line().Live.Figures().Conditions.Refusing()) {
        Local_.Socket().Reset();
        Local_.Disconnect();
        CleanUp();
        return;
    }
    StartTrace();
    if (Server_.ProxyMode) {
        RunProxy();
    } else {
        ConnectOutbound();
        if (Local_.Connected())
            Relay();
    }
    if (Trace_)
        Trace_->Ended(Aborted_.load() ? TConnectionTrace::TEnd::Stopped : TConnectionTrace::TEnd::Closed);
    try {
        if (Server_.OnDisconnect)
            Server_.OnDisconnect(*this);
    } catch (const std::exception&) {
        // A failing handler must not keep the pair open.
    }
    if (Outbound_ && Outbound_->Connected())
        Outbound_->Disconnect();
    CleanUp();
}

void TIdMappedPortThread::ConnectOutbound()
{
    try {
        Outbound_ = std::make_unique<TIdTCPClient>();
        Outbound_->Host = MappedHost_;
        Outbound_->Port = MappedPort_;
        OutboundView_.store(Outbound_.get(), std::memory_order_release);
        if (Server_.OnConnect)
            Server_.OnConnect(*this);
        OpenOutbound();
    } catch (const std::exception&) {
        // The client just sees its connection closed; nothing is sent to it.
        Local_.Disconnect();
    }
}

std::string TIdMappedPortThread::Target()
{
    platform::TLock guard(AbortLock_);
    return Target_;
}

std::optional<THostRule> TIdMappedPortThread::Rule()
{
    platform::TLock guard(AbortLock_);
    return Rule_;
}

std::shared_ptr<const TRuleInForce> TIdMappedPortThread::LookUpRule(const std::string& host, int port)
{
    std::shared_ptr<const TRuleInForce> rule = Server_.Line().Rules.Match(host, port);
    // The target too: a blocked or swallowed request never connects, and its
    // row should still say which host it named.
    platform::TLock guard(AbortLock_);
    Target_ = HostAndPort(host, port);
    Rule_ = rule ? std::optional(rule->Rule) : std::nullopt;
    return rule;
}

void TIdMappedPortThread::OpenOutbound(bool publicOnly, const std::string& shown)
{
    {
        platform::TLock guard(AbortLock_);
        Target_ = shown.empty() ? HostAndPort(Outbound_->Host, Outbound_->Port) : shown;
    }
    // The name lookup and the connect wait on the stop's bell too, so that a
    // stop wakes them at once.
    TConnectLimits limits;
    limits.TimeoutMs = Server_.Line().Live.Figures().Conditions.ConnectTimeoutMs;
    limits.Stopped = [this] { return Aborted_.load(); };
    limits.StopFd = Stop_.Fd();
    limits.NameServers = Server_.NameServers();
    if (Trace_)
        limits.Resolved = [this] { Trace_->Resolved(); };
    limits.PublicOnly = publicOnly;
    try {
        Outbound_->Connect(limits);
    } catch (const ESocketError& e) {
        if (Trace_)
            Trace_->ConnectFailed(e.Reason);
        if (!Aborted_.load())
            OutboundConnected(&e);
        throw;
    }
    {
        platform::TLock guard(AbortLock_);
        if (Aborted_.load())
            Outbound_->Abort();
        else
            Abortable_ = Outbound_.get();
    }
    OutboundConnected(nullptr);
}

void TIdMappedPortThread::RunProxy()
{
    // The outbound connection, and with it the connection's throttled
    // handler and statistics row, exists from the start and lives as long
    // as the client: only its socket changes with the target.
    try {
        Outbound_ = std::make_unique<TIdTCPClient>();
        OutboundView_.store(Outbound_.get(), std::memory_order_release);
        if (Server_.OnConnect)
            Server_.OnConnect(*this);
    } catch (const std::exception&) {
        Local_.Disconnect();
        return;
    }
    Relay();
}

std::string TIdMappedPortThread::ConnectProxyTarget(const std::string& host, int port, bool publicOnly)
{
    DropOutbound();
    Outbound_->Host = Resolved(host, port);
    Outbound_->Port = port;
    OpenOutbound(publicOnly, HostAndPort(host, port));
    return Outbound_->Socket().PeerAddress();
}

std::string TIdMappedPortThread::Resolved(const std::string& host, int port) const
{
    if (Server_.Names == nullptr)
        return host;
    return Server_.Names->Lookup(host, port).value_or(host);
}

void TIdMappedPortThread::DropOutbound()
{
    // Out of Abort()'s reach first: it must never shut down a descriptor
    // that is closed or handed out again.
    {
        platform::TLock guard(AbortLock_);
        Abortable_ = nullptr;
    }
    Outbound_->Close();
}

void TIdMappedPortThread::OutboundConnected(const ESocketError* error)
{
    try {
        if (Server_.OnOutboundConnect)
            Server_.OnOutboundConnect(*this, error);
    } catch (const std::exception&) {
        // Only a report: the pair goes on or ends as it would without it.
    }
}

void TIdMappedPortThread::Relay()
{
    TRelayLoop loop(Local_, *Outbound_, Server_.Line(), {Aborted_, Stop_.Fd()}, Server_.Clock);
    loop.SetTrace(Trace_.get());
    if (!Server_.ProxyMode) {
        loop.Run();
        return;
    }
    Requests_.store(0, std::memory_order_relaxed);
    TProxyOutbound outbound;
    outbound.Connect = [this](const std::string& host, int port, bool publicOnly) {
        return ConnectProxyTarget(host, port, publicOnly);
    };
    outbound.Drop = [this] { DropOutbound(); };
    outbound.IsSelf = [this](const std::string& host, int port) { return IsSelf(host, port); };
    outbound.Rule = [this](const std::string& host, int port) { return LookUpRule(host, port); };
    outbound.Mapped = [this](const std::string& host, int port) -> std::optional<std::string> {
        if (Server_.Names == nullptr)
            return std::nullopt;
        return Server_.Names->Lookup(host, port);
    };
    outbound.Took = [this] { Requests_.fetch_add(1, std::memory_order_relaxed); };
    outbound.AllowPrivateTargets = Server_.AllowPrivateTargets;
    THttpProxy proxy(loop, std::move(outbound));
    proxy.SetTrace(Trace_.get());
    loop.Run(&proxy);
}

bool TIdMappedPortThread::IsSelf(const std::string& host, int port) const
{
    return port == Server_.BoundPort() && IsLocalAddress(Resolved(host, port), Server_.BindAddress);
}

void TIdMappedPortThread::CleanUp()
{
    // Destroying the outbound connection destroys its throttled handler,
    // which leaves the handler registry; after that the statistics can no
    // longer reach this worker, so StatsRow is empty here (the disconnect
    // handler gave the row back) and the row belongs to its list anyway.
    {
        platform::TLock guard(AbortLock_);
        Abortable_ = nullptr;
    }
    OutboundView_.store(nullptr, std::memory_order_release);
    Outbound_.reset();
    StatsRow = nullptr;
    // The local socket stays open until the worker has left the list, so
    // that a deactivation shutting it down never touches a reused descriptor.
    Server_.Workers().Finish(*this);
    Local_.Close();
}

} // namespace engine
