#include "engine/relay/IdMappedPortTCP.h"

#include "engine/relay/IdMappedPortThread.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace engine {
namespace {

constexpr int ListenSliceMs = 100;

// Out of descriptors or memory: the pending client stays pending, so trying
// again at once would spin.
bool IsResourceShortage(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

} // namespace

TIdMappedPortTCP::TIdMappedPortTCP(const TLineSet& line) : Line_(line) {}

TIdMappedPortTCP::~TIdMappedPortTCP()
{
    try {
        SetActive(false);
    } catch (const std::exception&) {
        // Workers that outlived the wait still use this server. Freeing it
        // under them would corrupt memory and waiting could last for ever; by
        // now every worker has been woken, so only a stuck system call (a
        // name lookup) can be left, and the process ends here instead.
        std::_Exit(EXIT_FAILURE);
    }
}

void TIdMappedPortTCP::SetMappedTarget(const std::string& host, int port)
{
    platform::TLock guard(TargetLock_);
    MappedHost_ = host;
    MappedPort_ = port;
}

std::string TIdMappedPortTCP::MappedHost() const
{
    platform::TLock guard(TargetLock_);
    return MappedHost_;
}

int TIdMappedPortTCP::MappedPort() const
{
    platform::TLock guard(TargetLock_);
    return MappedPort_;
}

void TIdMappedPortTCP::SetNameServers(const std::vector<std::string>& servers)
{
    platform::TLock guard(TargetLock_);
    NameServers_ = servers;
}

std::vector<std::string> TIdMappedPortTCP::NameServers() const
{
    platform::TLock guard(TargetLock_);
    return NameServers_;
}

void TIdMappedPortTCP::SetActive(bool active)
{
    if (active && !Active_.load())
        Activate();
    else if (!active && Active_.load())
        Deactivate();
}

void TIdMappedPortTCP::Activate()
{
    Listener_ = TSocket::Listen(DefaultPort, ListenQueue, BindAddress);
    BoundPort_ = Listener_.LocalPort();
    StopListening_.store(false);
    ListenerThread_ = std::thread(&TIdMappedPortTCP::Listen, this);
    Active_.store(true);
}

void TIdMappedPortTCP::Deactivate()
{
    // After a timed-out deactivation the listener is already gone.
    if (ListenerThread_.joinable()) {
        StopListening_.store(true);
        ListenerThread_.join();
        Listener_.Close();
    }
    {
        auto workers = Workers_.Lock();
        for (const auto& worker : workers.Items())
            worker->Abort();
    }
    if (!Workers_.WaitEmpty(std::chrono::milliseconds(TerminateWaitTime)))
        throw std::runtime_error("Terminate Thread Timeout");
    Workers_.Reap();
    Active_.store(false);
}

void TIdMappedPortTCP::Listen()
{
    while (!StopListening_.load()) {
        Workers_.Reap();
        if (!Listener_.WaitAcceptable(ListenSliceMs))
            continue;
        int error = 0;
        TSocket client = Listener_.Accept(error);
        if (client.Valid())
            StartWorker(std::move(client));
        else if (error == EBADF || error == EINVAL)
            return;
        else if (IsResourceShortage(error))
            std::this_thread::sleep_for(std::chrono::milliseconds(ListenSliceMs));
    }
}

void TIdMappedPortTCP::StartWorker(TSocket client)
{
    std::string host;
    int port = 0;
    {
        platform::TLock guard(TargetLock_);
        host = MappedHost_;
        port = MappedPort_;
    }
    auto worker = std::make_unique<TIdMappedPortThread>(*this, std::move(client), std::move(host), port,
                                                        NextId_.fetch_add(1) + 1);
    TIdMappedPortThread& added = Workers_.Add(std::move(worker));
    try {
        added.Start();
    } catch (const std::system_error&) {
        // No thread to be had: the client is dropped, the relay goes on.
        Workers_.Finish(added);
    }
}

} // namespace engine
