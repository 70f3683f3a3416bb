#pragma once

#include "engine/line/LineBudget.h"
#include "engine/line/LiveLine.h"
#include "engine/line/SharedLine.h"
#include "engine/relay/ConnectFailures.h"
#include "engine/relay/EngineSettings.h"
#include "engine/relay/HandlerRegistry.h"
#include "engine/relay/HostRules.h"
#include "engine/relay/IdMappedPortTCP.h"
#include "engine/relay/NameMap.h"

#include <atomic>
#include <string>

namespace engine {

class TIdMappedPortThread;
class TMyDebugger;

// What the user asks of the mapping: the wanted state and the fields it is
// started with.
struct TActivationRequest {
    bool WantActive = false;
    TEngineSettings Settings;
    int ListenPort = 8081;
    std::string BindAddress; // empty: every local address of both families
    std::string MappedHost = "127.0.0.1";
    int MappedPort = 80;
    int ListenQueue = SOMAXCONN;
    // An HTTP proxy instead of the mapping to MappedHost and MappedPort.
    bool Proxy = false;
    // Only with Proxy: listen where other machines can reach it (BindAddress,
    // empty for every address). Otherwise a proxy listens on the loopback
    // address alone, since one open to the network is soon abused.
    bool AllowRemote = false;
    // Only with Proxy: a public page's plain requests may reach loopback and
    // private addresses too (otherwise they get 403, as browsers refuse them
    // without a proxy).
    bool AllowPrivateTargets = false;
};

// What the relay moved since it was activated; the connections that ended
// included. Received: from the targets; sent: to them.
struct TRelayTotals {
    std::int64_t Received = 0;
    std::int64_t Sent = 0;
    std::int64_t Opened = 0; // connections whose target was set up
};

struct TActivationResult {
    bool Active = false;      // the relay's real state afterwards
    bool HostRefused = false; // the host carried a protocol; nothing was changed
    std::string Error;        // the text of a failed activation or deactivation
};

// The relay with the objects its workers share with the front end: the
// engine settings, the shared line, the handler registry and the rows of
// ended connections. A front end owns one for its whole life.
//
// Lock order, for every thread: the worker list, then the handler registry,
// then one handler's StatsLock or one worker's abort lock (the statistics,
// which read its target there); the worker list, then one
// worker's abort lock, then a handler's wake-up lock or the line's own
// (deactivation); the shared line for a whole transfer, then a line budget,
// then that handler's StatsLock (a transfer). A budget's lock, the live
// figures' and the relay's target lock are leaves. The rows of ended
// connections are always locked alone, and a worker never holds the worker
// list and the handler registry together. No lock is held while waiting for
// another thread to end.
class TPortMapping {
public:
    TPortMapping();
    // Deactivates the relay (its own destructor does) before the objects
    // that its workers use go.
    ~TPortMapping() = default;
    TPortMapping(const TPortMapping&) = delete;
    TPortMapping& operator=(const TPortMapping&) = delete;

    TActivationResult Activate(const TActivationRequest& request);

    // New connections copy the settings; open ones follow the line's
    // figures from their next piece.
    void SetSettings(const TEngineSettings& settings);
    TEngineSettings Settings() const;
    TLiveLine& LiveLine() { return LiveLine_; }
    // The figures of the line as the relay was last activated with them.
    TLineFigures StartLine() const EXCLUDES(StartLock_);

    // Ends the connection with that id (a close, or with reset a reset, for
    // its client); false when there is none.
    bool CloseConnection(std::uint64_t id, bool reset = false);
    // Resets every open connection, as a dropped link does; how many.
    int ResetConnections();
    // The totals of the connections that ended since the activation; the
    // open ones' are added by whoever reads them, under the same lock.
    const TRelayTotals& EndedTotals(const THandlerRegistry::TLocked& /*registry*/) const { return Ended_; }

    // The proxy's host rules; new requests follow a change at once.
    TLiveRules& HostRules() { return HostRules_; }
    // The names the proxy reaches without a lookup; new connections follow a change at once.
    TNameMap& NameMap() { return NameMap_; }

    TIdMappedPortTCP& Relay() { return Relay_; }
    THandlerRegistry& HandlerRegistry() { return HandlerRegistry_; }
    TClosedRows& ClosedRows() { return ClosedRows_; }
    TSharedLine& Line() { return Line_; }
    TConnectFailures& ConnectFailures() { return ConnectFailures_; }
    // What the connections' requests did, while its capacity is above 0.
    TRequestRecord& Record() { return Record_; }

    // A host written with a protocol ("http://...") is not a host.
    static bool HasProtocol(const std::string& host);
    // Where a proxy listens when other machines are not allowed.
    static constexpr const char* ProxyLoopback = "127.0.0.1";

private:
    void IdMappedPortTCPConnect(TIdMappedPortThread& worker);
    void IdMappedPortTCPDisconnect(TIdMappedPortThread& worker);
    void IdMappedPortTCPOutboundConnect(TIdMappedPortThread& worker, const ESocketError* error);

    // The settings are the line's figures, this, and the relay's name servers.
    std::atomic<bool> FixHTTPHeaderHost_{false};
    TSharedLine Line_;
    TLiveLine LiveLine_;
    // A single line's upload when it has a rate of its own; its download is Line_'s budget.
    TLineBudget SharedUp_;
    TLiveRules HostRules_;
    TNameMap NameMap_;
    // A leaf, held for a moment.
    mutable platform::TMutex StartLock_;
    TLineFigures StartLine_ GUARDED_BY(StartLock_);
    THandlerRegistry HandlerRegistry_;
    TClosedRows ClosedRows_;
    TConnectFailures ConnectFailures_;
    TRequestRecord Record_;
    // Written and read under the handler registry's lock, which the analysis
    // cannot name (it is held by the registry's accessor object): readers
    // outside show that they hold it by passing that object to EndedTotals.
    TRelayTotals Ended_;
    // Last, so that it and its workers go before what they use.
    TIdMappedPortTCP Relay_{{LiveLine_, Line_, SharedUp_, HostRules_}};
};

} // namespace engine
