/*
 * Switches the relay on and off and ties its connections to the settings, the line and the
 * statistics. Activate checks a request, stores its settings and then sets the relay's state; from
 * there the callbacks installed by the constructor do the work per connection. The connect
 * callback gives the outbound client a TMyDebugger and registers it, and the disconnect callback
 * unregisters it and keeps its byte counts in Ended_. Ended_ and the link between a worker and its
 * statistics row change under the handler registry's lock.
 */
#include "engine/relay/PortMapping.h"

#include "engine/http/HostRewrite.h"
#include "engine/net/Socket.h"
#include "engine/relay/IdMappedPortThread.h"
#include "engine/relay/MyDebugger.h"

#include <algorithm>
#include <cctype>
#include <exception>

namespace engine {

TPortMapping::TPortMapping()
{
    // The relay keeps pointers to members and callbacks that capture this. They stay valid because
    // the object can be neither copied nor moved.
    Relay_.Record = &Record_;
    Relay_.OnConnect = [this](TIdMappedPortThread& worker) { IdMappedPortTCPConnect(worker); };
    Relay_.OnDisconnect = [this](TIdMappedPortThread& worker) { IdMappedPortTCPDisconnect(worker); };
    Relay_.OnOutboundConnect = [this](TIdMappedPortThread& worker, const ESocketError* error) {
        IdMappedPortTCPOutboundConnect(worker, error);
    };
    Relay_.Names = &NameMap_;
}

bool TPortMapping::HasProtocol(const std::string& host)
{
    std::string lower = host;
    // tolower takes values in the range of unsigned char; a plain char may be negative for bytes
    // above 127.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("://") != std::string::npos;
}

TActivationResult TPortMapping::Activate(const TActivationRequest& request)
{
    TActivationResult result;
    // Both refusals come before SetSettings, so a refused request changes nothing and reports the
    // state the relay already had. An empty address passes here because it becomes the loopback
    // address further down.
    if (request.WantActive && request.Proxy && !request.AllowRemote && !request.BindAddress.empty() &&
        !IsLoopbackAddress(request.BindAddress)) {
        result.Active = Relay_.Active();
        result.Error = "A proxy listens on the loopback address unless other machines are allowed.";
        return result;
    }
    if (!request.Proxy && HasProtocol(request.MappedHost)) {
        result.Active = Relay_.Active();
        result.HostRefused = true;
        return result;
    }
    SetSettings(request.Settings);
    // Just the step from off to on takes new start figures and zeroes the totals; activating a
    // running relay again keeps both. The figures are read after SetSettings, so they are those of
    // this request. The two locks are taken one after the other, never nested.
    if (request.WantActive && !Relay_.Active()) {
        {
            platform::TLock guard(StartLock_);
            StartLine_ = LiveLine_.Figures();
        }
        auto registry = HandlerRegistry_.Lock();
        Ended_ = {};
    }
    if (request.WantActive) {
        Relay_.DefaultPort = request.ListenPort;
        Relay_.BindAddress = request.Proxy && !request.AllowRemote && request.BindAddress.empty()
                                 ? std::string(ProxyLoopback)
                                 : request.BindAddress;
        // The workers read it: it changes only while there are none.
        if (!Relay_.Active()) {
            Relay_.ProxyMode = request.Proxy;
            Relay_.AllowPrivateTargets = request.AllowPrivateTargets;
        }
        Relay_.ListenQueue = request.ListenQueue;
        Relay_.SetMappedTarget(request.MappedHost, request.MappedPort);
    }
    try {
        // A failure becomes text in the result. The state is read from the relay afterwards
        // instead of being assumed from the request, while the settings stored above stay in
        // force.
        Relay_.SetActive(request.WantActive);
    } catch (const std::exception& e) {
        result.Error = e.what();
    }
    result.Active = Relay_.Active();
    return result;
}

void TPortMapping::SetSettings(const TEngineSettings& settings)
{
    FixHTTPHeaderHost_.store(settings.FixHTTPHeaderHost);
    Relay_.SetNameServers(settings.NameServers);
    LiveLine_.Set({settings.BytesPerSecond, settings.SimulateOnLine, settings.Conditions});
}

TLineFigures TPortMapping::StartLine() const
{
    platform::TLock guard(StartLock_);
    return StartLine_;
}

TEngineSettings TPortMapping::Settings() const
{
    // No whole copy of the settings is kept: they are put together again from the places where
    // SetSettings stored them.
    const TLineFigures line = LiveLine_.Figures();
    return {line.BytesPerSecond, line.SingleLine, FixHTTPHeaderHost_.load(), line.Conditions, Relay_.NameServers()};
}

void TPortMapping::IdMappedPortTCPConnect(TIdMappedPortThread& worker)
{
    TIdTCPClient& outbound = *worker.OutboundClient();
    const TEngineSettings settings = Settings();

    // The outbound client takes ownership below. Moving the pointer does not move the object, so
    // the reference stays good for the remaining setup.
    auto owned = std::make_unique<TMyDebugger>(HandlerRegistry_, Line_);
    TMyDebugger& handler = *owned;
    handler.BytesPerSecond = settings.BytesPerSecond;
    outbound.SetIOHandler(std::move(owned));
    handler.SingleLine = settings.SimulateOnLine;
    // A proxy's requests name their own hosts: nothing to rewrite.
    handler.FixHostHeader = settings.FixHTTPHeaderHost && !Relay_.ProxyMode;
    handler.MappedTarget = HostAndPort(outbound.Host, outbound.Port);

    // With a rate set, a full chunk takes at most a second of line time: at 500 bytes per second
    // the chunk is 500 bytes. No rate, or one above the default size, gives the default.
    const int chunk = settings.BytesPerSecond >= 1 && settings.BytesPerSecond <= TIdTCPConnection::DefaultChunkSize
                          ? settings.BytesPerSecond
                          : TIdTCPConnection::DefaultChunkSize;
    for (TIdTCPConnection* connection : {static_cast<TIdTCPConnection*>(&outbound), &worker.Connection()}) {
        connection->RecvChunkSize = chunk;
        connection->SendBufferSize = chunk;
    }
    {
        // The handler is added after its fields are set, since registering makes it visible to
        // other threads. The opened count rises under the same lock, so a reader holding it sees
        // both or neither.
        auto registry = HandlerRegistry_.Lock();
        worker.StatsRow = nullptr;
        handler.PeerThread = &worker;
        registry.Add(&handler);
        ++Ended_.Opened;
    }
}

bool TPortMapping::CloseConnection(std::uint64_t id, bool reset)
{
    // The list stays locked from the search through the abort. An unknown id and a connection
    // already ending both give false.
    auto workers = Relay_.Workers().Lock();
    for (const auto& worker : workers.Items()) {
        // One that is ending already (closed, reset, or its peer gone) is no longer open.
        if (worker->Id() == id && worker->Connection().Connected()) {
            worker->Abort(reset);
            return true;
        }
    }
    return false;
}

int TPortMapping::ResetConnections()
{
    auto workers = Relay_.Workers().Lock();
    int reset = 0;
    for (const auto& worker : workers.Items()) {
        // A worker that is ending already had its close.
        if (worker->Connection().Connected())
            ++reset;
        // Workers that were not counted are aborted too, so the result can be below the number in
        // the list: three workers with one ending give 2.
        worker->Abort(true);
    }
    return reset;
}

void TPortMapping::IdMappedPortTCPDisconnect(TIdMappedPortThread& worker)
{
    // Under the registry's lock, so that the statistics cannot make a row
    // for this worker between their check and this hand-over.
    TStatsRow* row = nullptr;
    {
        auto registry = HandlerRegistry_.Lock();
        // Its bytes move to the totals of ended connections in the same step,
        // so that no reader counts them twice or not at all.
        TIdTCPClient* outbound = worker.OutboundClient();
        // The handler is null when there is no outbound client or its handler is of another type;
        // the byte counts are then skipped, but the row is still handed over.
        auto* handler = outbound == nullptr ? nullptr : dynamic_cast<TMyDebugger*>(outbound->IOHandler());
        if (handler != nullptr && registry.Remove(handler)) {
            const TMyDebugger::TCounters c = handler->CopyCounters();
            Ended_.Received += c.TotalReceived;
            Ended_.Sent += c.TotalSent;
        }
        row = worker.StatsRow;
        if (row == nullptr)
            return;
        // Both directions of the link are cut before the row is handed on, so neither side keeps a
        // pointer to the other.
        row->SetWorker(nullptr);
        worker.StatsRow = nullptr;
    }
    // Done after the block has released the registry, because the closed rows are locked on their
    // own.
    ClosedRows_.Add(row);
}

void TPortMapping::IdMappedPortTCPOutboundConnect(TIdMappedPortThread& worker, const ESocketError* error)
{
    // A null error means that the target was reached; otherwise the host and port that were tried
    // are recorded with the reason.
    if (error == nullptr)
        ConnectFailures_.Succeeded();
    else
        ConnectFailures_.Failed({worker.OutboundClient()->Host, worker.OutboundClient()->Port, error->Reason});
}

} // namespace engine
