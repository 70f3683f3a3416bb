#pragma once

#include "engine/net/Socket.h"
#include "engine/record/RequestRecord.h"
#include "engine/relay/NameMap.h"
#include "engine/relay/RelayLoop.h"
#include "engine/relay/WorkerList.h"
#include "platform/Mutex.h"

#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace engine {

class TIdMappedPortThread;

// The port-mapping server: listens on DefaultPort and gives every accepted
// client a worker that relays it to the mapped host and port.
class TIdMappedPortTCP {
public:
    using TWorkerEvent = std::function<void(TIdMappedPortThread&)>;
    // The error is empty when the outbound connection was made.
    using TOutboundConnectEvent = std::function<void(TIdMappedPortThread&, const ESocketError* error)>;

    // Every worker relays over line, which must outlive the server.
    explicit TIdMappedPortTCP(const TLineSet& line);
    // Deactivates. Workers that do not end within TerminateWaitTime even so
    // still use this server and what its owner shares with them; freeing it
    // under them would corrupt memory and waiting on could hang for good, so
    // the process then ends with exit code 1.
    ~TIdMappedPortTCP();
    TIdMappedPortTCP(const TIdMappedPortTCP&) = delete;
    TIdMappedPortTCP& operator=(const TIdMappedPortTCP&) = delete;

    int DefaultPort = 8081;
    // The one local address to listen on; empty is every address of both families.
    std::string BindAddress;
    int TerminateWaitTime = 60000;
    // The system's largest backlog: a burst of clients is then served
    // rather than dropped and reset by the system.
    int ListenQueue = SOMAXCONN;
    // An HTTP proxy instead of a mapping: each client's requests name the
    // hosts it is relayed to, and the mapped target is not used.
    bool ProxyMode = false;
    // Proxy mode: a public page's plain requests may reach loopback and
    // private addresses too. Set it while the server is inactive.
    bool AllowPrivateTargets = false;
    // Proxy mode: the names its connections reach without a lookup; none:
    // every name is looked up. Set it while the server is inactive.
    const TNameMap* Names = nullptr;
    // The time and the waits of every connection's relay loop: the tests'
    // own; none, each loop the machine's. Set it while the server is inactive.
    TRelayClock* Clock = nullptr;
    // Where each connection's requests are recorded while it is on; none:
    // nowhere. Set it while the server is inactive.
    TRequestRecord* Record = nullptr;
    // Fired in the worker before the outbound connection is opened, and when
    // the pair has ended. Set them while the server is inactive.
    TWorkerEvent OnConnect;
    TWorkerEvent OnDisconnect;
    // Fired in the worker once the outbound connect has succeeded or failed;
    // not when the relay's own stop cut it short.
    TOutboundConnectEvent OnOutboundConnect;

    // The target; read by the listener for each client it accepts.
    void SetMappedTarget(const std::string& host, int port) EXCLUDES(TargetLock_);
    std::string MappedHost() const EXCLUDES(TargetLock_);
    int MappedPort() const EXCLUDES(TargetLock_);
    // Whom the workers' name lookups ask (TConnectLimits::NameServers); read
    // by each worker as it connects.
    void SetNameServers(const std::vector<std::string>& servers) EXCLUDES(TargetLock_);
    std::vector<std::string> NameServers() const EXCLUDES(TargetLock_);

    // From any thread: the control server asks it while the window switches it.
    bool Active() const { return Active_.load(); }
    // Raises ESocketError when the port cannot be bound, and
    // "Terminate Thread Timeout" when workers do not end in time.
    void SetActive(bool active);
    // The port actually listened on (DefaultPort, or the one picked for 0).
    int BoundPort() const { return BoundPort_; }

    TWorkerList& Workers() { return Workers_; }
    const TLineSet& Line() const { return Line_; }

private:
    void Activate();
    void Deactivate();
    void Listen();
    void StartWorker(TSocket client) EXCLUDES(TargetLock_);

    // The target and the name servers; a leaf, held for a moment.
    mutable platform::TMutex TargetLock_;
    std::string MappedHost_ GUARDED_BY(TargetLock_);
    int MappedPort_ GUARDED_BY(TargetLock_) = 8888;
    std::vector<std::string> NameServers_ GUARDED_BY(TargetLock_);

    TWorkerList Workers_;
    TSocket Listener_;
    std::thread ListenerThread_;
    std::atomic<bool> StopListening_{false};
    std::atomic<std::uint64_t> NextId_{0};
    // Switched by the owner's thread alone (the window's, the relay's main); read by any (the control API).
    std::atomic<bool> Active_{false};
    int BoundPort_ = 0;
    const TLineSet Line_;
};

} // namespace engine
