#pragma once

#include "engine/IdTCPConnection.h"
#include "engine/StatsRow.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace engine {

class TIdMappedPortTCP;

// One accepted client: opens the outbound connection to the target and moves
// bytes both ways, one chunk at a time, until either side closes.
class TIdMappedPortThread {
public:
    TIdMappedPortThread(TIdMappedPortTCP& server, TSocket accepted, std::string mappedHost, int mappedPort);
    ~TIdMappedPortThread();
    TIdMappedPortThread(const TIdMappedPortThread&) = delete;
    TIdMappedPortThread& operator=(const TIdMappedPortThread&) = delete;

    void Start();
    // Waits for the thread to end; never called by the worker itself.
    void Join();

    // The accepted client connection.
    TIdTCPConnection& Connection() { return Local_; }
    const std::string& PeerAddress() const { return PeerAddress_; }
    // The outbound connection once it exists; none again once it is destroyed.
    TIdTCPClient* OutboundClient() const { return OutboundView_.load(std::memory_order_acquire); }

    // The connection's statistics row; written by the statistics and handed
    // back by the disconnect handler, both under the handler registry's lock.
    TStatsRow* StatsRow = nullptr;

private:
    void Run();
    void ConnectOutbound();
    void Relay();
    void CleanUp();

    TIdMappedPortTCP& Server_;
    const std::string MappedHost_;
    const int MappedPort_;
    TIdTCPConnection Local_;
    std::string PeerAddress_;
    std::unique_ptr<TIdTCPClient> Outbound_;
    std::atomic<TIdTCPClient*> OutboundView_{nullptr};
    std::thread Thread_;
};

} // namespace engine
