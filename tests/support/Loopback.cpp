#include "support/Loopback.h"

#include "support/Wait.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

bool HasIPv6Loopback()
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    // The port is left at 0, so the system picks a free one and a busy port cannot spoil the
    // answer.
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

engine::TSocket ConnectTo(int port)
{
    return engine::TSocket::Connect("127.0.0.1", port);
}

void SendAll(const engine::TSocket& socket, std::string_view data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        // Pieces of at most 1 MiB keep the length within an int, whatever the size of data.
        const int k =
            socket.Send(data.data() + sent, static_cast<int>(std::min<std::size_t>(data.size() - sent, 1 << 20)));
        if (k <= 0)
            throw std::runtime_error("send failed");
        sent += static_cast<std::size_t>(k);
    }
}

std::string ReceiveExactly(const engine::TSocket& socket, std::size_t n)
{
    std::string data(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        const int k = socket.Receive(data.data() + got, static_cast<int>(n - got));
        if (k <= 0)
            break;
        got += static_cast<std::size_t>(k);
    }
    // Cuts off the zero bytes that were never filled when the peer closed early.
    data.resize(got);
    return data;
}

std::string ReceiveUntilClose(const engine::TSocket& socket)
{
    std::string data;
    char buffer[65536];
    for (;;) {
        const int k = socket.Receive(buffer, sizeof buffer);
        if (k <= 0)
            return data;
        data.append(buffer, static_cast<std::size_t>(k));
    }
}

TRefusingPort::TRefusingPort() : Socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!Socket_.Valid() || ::bind(Socket_.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot bind a refusing port");
}

TUnansweredPort::TUnansweredPort() : Listener_(engine::TSocket::Listen(0, 0, "127.0.0.1"))
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(Port()));
    // Each connect that completes took a place in the backlog; the first that
    // does not within a while shows that handshakes are dropped now.
    while (Queued_.size() < 16) {
        Queued_.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        const int fd = Queued_.back().Fd();
        static_cast<void>(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address));
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 300) == 0)
            return;
    }
    throw std::runtime_error("the backlog of an unanswered port never filled");
}

std::string ReceiveHead(const engine::TSocket& socket)
{
    std::string head;
    char c = 0;
    while (!head.ends_with("\r\n\r\n")) {
        if (socket.Receive(&c, 1) != 1)
            return {};
        head += c;
    }
    return head;
}

void GuardTransfers(const engine::TSocket& socket, std::chrono::seconds limit)
{
    const timeval timeout{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(socket.Fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(socket.Fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

std::string TReceived::Ending() const
{
    switch (Error) {
    case 0:
        return "close";
    case ECONNRESET:
        return "reset";
    case EAGAIN:
        return "timeout";
    default:
        return std::strerror(Error);
    }
}

TReceived ReceiveToEnd(const engine::TSocket& socket)
{
    TReceived received;
    char buffer[65536];
    for (;;) {
        const int k = socket.Receive(buffer, sizeof buffer);
        if (k <= 0) {
            received.Error = k < 0 ? errno : 0;
            return received;
        }
        received.Data.append(buffer, static_cast<std::size_t>(k));
    }
}

bool WaitUntilAcknowledged(const engine::TSocket& socket, std::chrono::milliseconds limit)
{
    return WaitUntil(
        [&] {
            int queued = 0;
            return ::ioctl(socket.Fd(), SIOCOUTQ, &queued) != 0 || queued == 0;
        },
        limit);
}

void ResetOnClose(const engine::TSocket& socket)
{
    const linger abort{1, 0};
    ::setsockopt(socket.Fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

std::optional<std::int64_t> PeerSendQueue(const engine::TSocket& socket)
{
    // The peer's row has our ports the other way round: "sl local rem st tx_queue:rx_queue ...".
    const int local = socket.PeerPort();
    const int remote = socket.LocalPort();
    const auto port = [](const std::string& address) {
        return std::stoi(address.substr(address.rfind(':') + 1), nullptr, 16);
    };
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string row;
        std::getline(in, row); // the titles
        while (std::getline(in, row)) {
            std::istringstream fields(row);
            std::string slot, from, to, state, queues;
            if (!(fields >> slot >> from >> to >> state >> queues))
                continue;
            if (port(from) == local && port(to) == remote)
                return std::stoll(queues.substr(0, queues.find(':')), nullptr, 16);
        }
    }
    return std::nullopt;
}

TTestServer::TTestServer(THandler handler) : Handler_(std::move(handler))
{
    // The listener and port are set before the thread starts, as Loop uses the listener at once.
    Listener_ = engine::TSocket::Listen(0, 64);
    Port_ = Listener_.LocalPort();
    Thread_ = std::thread(&TTestServer::Loop, this);
}

TTestServer::~TTestServer()
{
    // The accepting thread ends first, so Clients_ no longer grows while it is walked below.
    // Shutdown then wakes handlers blocked on their sockets. The lock is released before the joins
    // because each client thread needs it to take its socket off the list.
    Stop_.store(true);
    Thread_.join();
    {
        std::lock_guard guard(Lock_);
        for (engine::TSocket* socket : Open_)
            socket->Shutdown();
    }
    for (std::thread& client : Clients_)
        client.join();
}

bool TTestServer::AtRest()
{
    std::lock_guard guard(Lock_);
    pollfd waiting{Listener_.Fd(), POLLIN, 0};
    if (::poll(&waiting, 1, 0) != 0)
        return false;
    return Served_ == Accepted_.load() && std::none_of(Open_.begin(), Open_.end(), [](const engine::TSocket* socket) {
               int queued = 0;
               return ::ioctl(socket->Fd(), FIONREAD, &queued) == 0 && queued > 0;
           });
}

void TTestServer::Loop()
{
    while (!Stop_.load()) {
        if (!Listener_.WaitAcceptable(20))
            continue;
        // Accepted and counted under the lock, so that AtRest sees the client either waiting or counted.
        std::lock_guard guard(Lock_);
        int error = 0;
        engine::TSocket client = Listener_.Accept(error);
        if (!client.Valid())
            continue;
        ++Accepted_;
        Clients_.emplace_back([this, socket = std::move(client)]() mutable {
            {
                std::lock_guard inner(Lock_);
                Open_.push_back(&socket);
                ++Served_;
            }
            Handler_(socket);
            std::lock_guard inner(Lock_);
            std::erase(Open_, &socket);
        });
    }
}

THoldingServer::THoldingServer(std::string greeting)
    : Greeting_(std::move(greeting)), Listener_(engine::TSocket::Listen(0, SOMAXCONN))
{
    // Started in the constructor's body, when the other members the thread uses already exist.
    Thread_ = std::thread([this] {
        while (!Stop_.load()) {
            if (!Listener_.WaitAcceptable(20))
                continue;
            int error = 0;
            engine::TSocket client = Listener_.Accept(error);
            if (!client.Valid())
                continue;
            if (!Greeting_.empty()) // a short greeting fits the socket's buffer at once
                client.Send(Greeting_.data(), static_cast<int>(Greeting_.size()));
            // Keeping the socket here is what holds the connection open; dropping it would end the
            // client's wait.
            Held_.push_back(std::move(client));
        }
    });
}

THoldingServer::~THoldingServer()
{
    Stop_.store(true);
    // The join must come before the members are destroyed, since the thread uses the listener and
    // Held_.
    Thread_.join();
}

void Echo(engine::TSocket& socket)
{
    char buffer[65536];
    for (;;) {
        const int k = socket.Receive(buffer, sizeof buffer);
        if (k <= 0)
            return;
        // Each piece is sent back in full before the next is read, so the order of the bytes is
        // kept.
        SendAll(socket, std::string_view(buffer, static_cast<std::size_t>(k)));
    }
}

} // namespace testsupport
