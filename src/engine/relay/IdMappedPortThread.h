#pragma once

#include "engine/line/ChangeBell.h"
#include "engine/net/IdTCPConnection.h"
#include "engine/net/RelayClock.h"
#include "engine/record/ConnectionTrace.h"
#include "engine/relay/HostRules.h"
#include "engine/relay/StatsRow.h"
#include "platform/Mutex.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace engine {

class TIdMappedPortTCP;

// One accepted client: opens the outbound connection to the target and moves
// bytes both ways, one chunk at a time, until either side closes.
class TIdMappedPortThread {
public:
    TIdMappedPortThread(TIdMappedPortTCP& server, TSocket accepted, std::string mappedHost, int mappedPort,
                        std::uint64_t id);
    ~TIdMappedPortThread();
    TIdMappedPortThread(const TIdMappedPortThread&) = delete;
    TIdMappedPortThread& operator=(const TIdMappedPortThread&) = delete;

    void Start();
    // Waits for the thread to end; never called by the worker itself.
    void Join();
    // Makes the worker end soon wherever it waits: in the outbound connect,
    // on either socket, for the line or in a throttle sleep. Called with
    // the worker list locked, so that the worker cannot close its sockets
    // meanwhile. With reset, the client gets a reset instead of a close.
    void Abort(bool reset = false) EXCLUDES(AbortLock_);

    // The accepted client connection.
    TIdTCPConnection& Connection() { return Local_; }
    const std::string& PeerAddress() const { return PeerAddress_; }
    int PeerPort() const { return PeerPort_; }
    // Unique in the process, in the order the clients came.
    std::uint64_t Id() const { return Id_; }
    // When the client was accepted, in milliseconds of the steady clock.
    std::int64_t OpenedAtMs() const { return OpenedAtMs_; }
    // "host:port" of the target the client is relayed to (in proxy mode the
    // latest one its requests named); empty before the first.
    std::string Target() EXCLUDES(AbortLock_);
    // Proxy mode: the host rule that the target's requests matched; none
    // when no rule did, or before the first request.
    std::optional<THostRule> Rule() EXCLUDES(AbortLock_);
    // Proxy mode: the request heads the client has sent so far; none in a
    // port mapping, which does not read them.
    std::optional<std::int64_t> Requests() const
    {
        const std::int64_t n = Requests_.load(std::memory_order_relaxed);
        return n < 0 ? std::nullopt : std::optional(n);
    }
    // The target as it was when the client was accepted.
    const std::string& MappedHost() const { return MappedHost_; }
    int MappedPort() const { return MappedPort_; }
    // The outbound connection once it exists; none again once it is destroyed.
    TIdTCPClient* OutboundClient() const { return OutboundView_.load(std::memory_order_acquire); }

    // The connection's statistics row; written by the statistics and handed
    // back by the disconnect handler, both under the handler registry's lock.
    // The registry's lock is a TThreadList's, reached through its accessor
    // object, which the analysis cannot name here: this stays in prose.
    TStatsRow* StatsRow = nullptr;

private:
    void Run();
    void ConnectOutbound();
    // Proxy mode: the client's requests say where each outbound connection goes.
    void RunProxy();
    // Connects the outbound connection to its Host and Port within Abort()'s
    // reach and reports the outcome; raises ESocketError when it fails.
    // shown: the target as its row names it; empty, the Host and Port.
    void OpenOutbound(bool publicOnly = false, const std::string& shown = {}) EXCLUDES(AbortLock_);
    // The address it reached.
    std::string ConnectProxyTarget(const std::string& host, int port, bool publicOnly) EXCLUDES(AbortLock_);
    // Where a connection to host goes: its mapped address, else host itself.
    std::string Resolved(const std::string& host, int port) const;
    std::shared_ptr<const TRuleInForce> LookUpRule(const std::string& host, int port) EXCLUDES(AbortLock_);
    bool IsSelf(const std::string& host, int port) const;
    void DropOutbound() EXCLUDES(AbortLock_);
    void OutboundConnected(const ESocketError* error);
    // The one loop, with the proxy at the line's far end in proxy mode.
    void Relay();
    void CleanUp() EXCLUDES(AbortLock_);
    // The connection's entries, when the record is on as it starts.
    void StartTrace();

    TSystemRelayClock TraceClock_;
    std::unique_ptr<TConnectionTrace> Trace_;

    TIdMappedPortTCP& Server_;
    const std::uint64_t Id_;
    const std::int64_t OpenedAtMs_;
    const std::string MappedHost_;
    const int MappedPort_;
    TIdTCPConnection Local_;
    std::string PeerAddress_;
    int PeerPort_ = 0;
    std::unique_ptr<TIdTCPClient> Outbound_;
    std::atomic<TIdTCPClient*> OutboundView_{nullptr};
    std::thread Thread_;

    // Abort() against the worker: Aborted_ is set, Abortable_ (the outbound
    // connection once it is connected, until the clean-up) read, and Stop_
    // rung (for whatever the worker waits on: the outbound connect, the
    // relay loop), under AbortLock_. Taken after the worker list's lock and before
    // the line's and the handler's own; the worker holds it only for a moment.
    platform::TMutex AbortLock_;
    std::atomic<bool> Aborted_{false};
    TIdTCPClient* Abortable_ GUARDED_BY(AbortLock_) = nullptr;
    TChangeBell Stop_; // rung under AbortLock_; its descriptor never changes
    std::string Target_ GUARDED_BY(AbortLock_);
    std::optional<THostRule> Rule_ GUARDED_BY(AbortLock_);
    std::atomic<std::int64_t> Requests_{-1}; // -1 until the proxy runs
};

} // namespace engine
