/*
 * Wraps IPv4 TCP sockets in an owning descriptor type. Listen and Accept serve one side, Connect
 * the other, and both give blocking sockets for the transfer calls. Failures to listen or connect
 * are thrown as ESocketError with a text for the user, while accepting, sending and receiving
 * report theirs through results and errno.
 */
#include "engine/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace engine {
namespace {

constexpr int MaxPort = 65535;

// The socket layer's own wording for the errors a user is likely to meet.
std::string Wording(int code)
{
    switch (code) {
    case EACCES: return "Access denied.";
    case EADDRNOTAVAIL: return "Cannot assign requested address.";
    case ECONNREFUSED: return "Connection refused.";
    case ECONNRESET: return "Connection reset by peer.";
    case ETIMEDOUT: return "Connection timed out.";
    case EHOSTUNREACH: return "No route to host.";
    case ENETUNREACH: return "Network is unreachable.";
    case EINVAL: return "Invalid argument.";
    default: break;
    }
    // strerror's text has no full stop at its end, so one is added to match the sentences above.
    std::string text = std::strerror(code);
    return text + ".";
}

constexpr int ConnectSliceMs = 200;

// Connects the non-blocking fd, looking at stopped() between slices of the
// wait; leaves fd blocking again. 0 or the error.
int ConnectUnless(int fd, const addrinfo& address, const std::function<bool()>& stopped)
{
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        // EINTR is treated like EINPROGRESS: the attempt goes on in the background either way, and
        // calling connect again would not restart it.
        if (errno != EINPROGRESS && errno != EINTR)
            return errno;
        for (;;) {
            if (stopped && stopped())
                return ECONNABORTED;
            // A result of 0 is a slice that ran out; it and an interrupted poll both go round to
            // the stopped() check, so a stop is noticed within about one slice.
            pollfd p{fd, POLLOUT, 0};
            const int rc = ::poll(&p, 1, ConnectSliceMs);
            if (rc < 0 && errno != EINTR)
                return errno;
            if (rc > 0)
                break;
        }
        // Writable means that the attempt is over, not that it succeeded. SO_ERROR holds the
        // outcome, for instance ECONNREFUSED.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            return errno;
        if (error != 0)
            return error;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return 0;
}

sockaddr_in AnyAddress(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // The cast keeps the low 16 bits, so the caller checks the range first: 65616 would become
    // port 80.
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

} // namespace

std::string SocketErrorText(int code)
{
    if (code == EADDRINUSE)
        return "Could not bind socket. Address and port are already in use.";
    return "Socket Error # " + std::to_string(code) + "\r\n" + Wording(code);
}

void ThrowSocketError(int code)
{
    throw ESocketError(code, SocketErrorText(code));
}

TSocket::TSocket(TSocket&& other) noexcept : Fd_(other.Fd_)
{
    // The source must hold -1 afterwards, or both objects would close the same descriptor.
    other.Fd_ = -1;
}

TSocket& TSocket::operator=(TSocket&& other) noexcept
{
    // Without this test a self-assignment would close the descriptor and then lose it.
    if (this != &other) {
        Close();
        Fd_ = other.Fd_;
        other.Fd_ = -1;
    }
    return *this;
}

TSocket::~TSocket()
{
    Close();
}

TSocket TSocket::Listen(int port, int backlog)
{
    // A port number outside the 16-bit range would silently bind another port.
    if (port < 0 || port > MaxPort)
        ThrowSocketError(EINVAL);
    // The local object owns the descriptor from here, so a throw below closes it; errno has been
    // read as the argument by then.
    TSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.Valid())
        ThrowSocketError(errno);
    // On Linux a port is refused while old connections on it linger in
    // TIME_WAIT, so a relay restarted after serving clients would fail for a
    // minute. SO_REUSEADDR lifts only that: a port that another socket
    // listens on is still refused, as without it on other systems.
    const int on = 1;
    ::setsockopt(socket.Fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = AnyAddress(port);
    if (::bind(socket.Fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        ThrowSocketError(errno);
    if (::listen(socket.Fd_, backlog) != 0)
        ThrowSocketError(errno);
    return socket;
}

TSocket TSocket::Connect(const std::string& host, int port, const std::function<bool()>& stopped)
{
    if (port < 0 || port > MaxPort)
        ThrowSocketError(EINVAL);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // The resolver's codes are not errno values, so they take their text from gai_strerror and
    // bypass ThrowSocketError.
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
        throw ESocketError(rc, "Socket Error # " + std::to_string(rc) + "\r\n" + ::gai_strerror(rc));
    int lastError = ECONNREFUSED;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        // Non-blocking, so that ConnectUnless can wait in slices. A failed attempt's socket closes
        // as the loop moves to the next address.
        TSocket socket(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (!socket.Valid()) {
            lastError = errno;
            continue;
        }
        lastError = ConnectUnless(socket.Fd_, *a, stopped);
        if (lastError == 0) {
            ::freeaddrinfo(found);
            return socket;
        }
        // A stop ends the search instead of trying the remaining addresses.
        if (stopped && stopped())
            break;
    }
    ::freeaddrinfo(found);
    ThrowSocketError(lastError);
}

bool TSocket::WaitAcceptable(int timeoutMs) const
{
    pollfd p{Fd_, POLLIN, 0};
    // A time-out, an interrupted wait and a failed poll all give false.
    return ::poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN) != 0;
}

TSocket TSocket::Accept(int& error) const
{
    const int fd = ::accept4(Fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // errno is saved at once; on failure the returned socket holds -1.
    error = fd < 0 ? errno : 0;
    return TSocket(fd);
}

int TSocket::Receive(void* buffer, int length) const
{
    ssize_t n;
    do
        n = ::recv(Fd_, buffer, static_cast<size_t>(length), 0);
    while (n < 0 && errno == EINTR);
    // 0 is the peer's orderly close (or a zero length), negative an error left in errno.
    return static_cast<int>(n);
}

int TSocket::Send(const void* buffer, int length) const
{
    ssize_t n;
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE, which by
    // default ends the process. Fewer bytes than asked may be taken.
    do
        n = ::send(Fd_, buffer, static_cast<size_t>(length), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

void TSocket::Shutdown() const
{
    // The descriptor stays open, so a thread waiting on it wakes with a hang-up while its number
    // cannot yet be reused.
    if (Valid())
        ::shutdown(Fd_, SHUT_RDWR);
}

void TSocket::Close()
{
    if (Valid()) {
        ::close(Fd_);
        Fd_ = -1;
    }
}

int TSocket::LocalPort() const
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // Asking the system gives the real port even when Listen was called with 0.
    if (::getsockname(Fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    return ntohs(address.sin_port);
}

std::string TSocket::PeerAddress() const
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getpeername(Fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

void TSocket::WaitReadable(const TSocket& a, const TSocket& b, bool& aReadable, bool& bReadable)
{
    pollfd p[2] = {{a.Fd_, POLLIN, 0}, {b.Fd_, POLLIN, 0}};
    int rc;
    do
        rc = ::poll(p, 2, -1);
    while (rc < 0 && errno == EINTR);
    // A hang-up or error counts as readable, so that the caller's next receive meets it rather
    // than the wait hiding it.
    constexpr short ready = POLLIN | POLLHUP | POLLERR | POLLNVAL;
    aReadable = (p[0].revents & ready) != 0;
    bReadable = (p[1].revents & ready) != 0;
}

} // namespace engine
