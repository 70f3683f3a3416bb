#pragma once

#include "engine/EngineSettings.h"
#include "engine/HandlerRegistry.h"
#include "engine/IdMappedPortTCP.h"

#include <mutex>
#include <string>

namespace engine {

class TIdMappedPortThread;

// What the user asks of the mapping: the wanted state and the fields it is
// started with.
struct TActivationRequest {
    bool WantActive = false;
    TEngineSettings Settings;
    int ListenPort = 8081;
    std::string MappedHost = "127.0.0.1";
    int MappedPort = 80;
};

struct TActivationResult {
    bool Active = false;      // the relay's real state afterwards
    bool HostRefused = false; // the host carried a protocol; nothing was changed
    std::string Error;        // the text of a failed activation or deactivation
};

// The relay with the objects its workers share with the front end: the
// engine settings, the shared line, the handler registry and the rows of
// ended connections. A front end owns one for its whole life.
class TPortMapping {
public:
    TPortMapping();
    ~TPortMapping();
    TPortMapping(const TPortMapping&) = delete;
    TPortMapping& operator=(const TPortMapping&) = delete;

    TActivationResult Activate(const TActivationRequest& request);

    void SetSettings(const TEngineSettings& settings);
    TEngineSettings Settings() const;

    TIdMappedPortTCP& Relay() { return Relay_; }
    THandlerRegistry& HandlerRegistry() { return HandlerRegistry_; }
    TClosedRows& ClosedRows() { return ClosedRows_; }
    std::recursive_mutex& LineLock() { return LineLock_; }

    // A host written with a protocol ("http://...") is not a host.
    static bool HasProtocol(const std::string& host);

private:
    void IdMappedPortTCPConnect(TIdMappedPortThread& worker);
    void IdMappedPortTCPDisconnect(TIdMappedPortThread& worker);

    mutable std::mutex SettingsLock_;
    TEngineSettings Settings_;
    std::recursive_mutex LineLock_;
    THandlerRegistry HandlerRegistry_;
    TClosedRows ClosedRows_;
    // Last, so that it and its workers go before what they use.
    TIdMappedPortTCP Relay_;
};

} // namespace engine
