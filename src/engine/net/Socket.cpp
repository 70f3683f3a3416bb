/*
 * Opens, connects and uses TCP sockets, and classifies addresses. A connect turns its host into a
 * list of addresses (fixed loopbacks, a numeric parse or TResolver), filters the list if asked,
 * and tries it in order under one deadline. A listen without an address prefers one IPv6 socket
 * that also takes IPv4, and falls back to IPv4 alone. Failures while setting up are raised as
 * ESocketError, whereas calls on an open socket report through their results. The numeric address
 * tests compare one binary form, so two spellings of an address are equal.
 */
#include "engine/net/Socket.h"

#include "engine/net/Resolver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace engine {
namespace {

constexpr int MaxPort = 65535;

// The socket layer's own wording for the errors a user is likely to meet.
std::string Wording(int code)
{
    switch (code) {
    case EACCES:
        return "Access denied.";
    case EADDRNOTAVAIL:
        return "Cannot assign requested address.";
    case ECONNREFUSED:
        return "Connection refused.";
    case ECONNRESET:
        return "Connection reset by peer.";
    case ETIMEDOUT:
        return "Connection timed out.";
    case EHOSTUNREACH:
        return "No route to host.";
    case ENETUNREACH:
        return "Network is unreachable.";
    case EINVAL:
        return "Invalid argument.";
    default:
        break;
    }
    std::string text = std::strerror(code);
    return text + ".";
}

// How often a connect looks at its stop when the stop has no descriptor to wake it.
constexpr int ConnectSliceMs = 200;

using TAddress = TResolvedAddress;
using TDeadline = TResolver::TDeadline;

// How long the next wait may last: to the deadline (0 once it has passed,
// -1 without one), and without a stop descriptor to the stop's next look.
int WaitMs(TDeadline deadline, const TConnectLimits& limits)
{
    std::int64_t ms = -1;
    if (deadline != TDeadline::max()) {
        const auto left = deadline - std::chrono::steady_clock::now();
        // Rounded up, so that 0.3 ms left becomes 1 and 0 means that the deadline has really
        // passed.
        ms = std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }
    // Without a stop descriptor, 1500 ms left gives 200, 60 gives 60, and no deadline gives 200;
    // with one, 1500 stays 1500.
    if (limits.StopFd < 0 && ms != 0)
        ms = ms < 0 ? ConnectSliceMs : std::min<std::int64_t>(ms, ConnectSliceMs);
    return static_cast<int>(ms);
}

// Connects the non-blocking fd within the limits' stop and by deadline;
// leaves fd blocking again. 0 or the error.
int ConnectUnless(int fd, const TAddress& address, const TConnectLimits& limits, TDeadline deadline)
{
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.Storage), address.Length) != 0) {
        // An interrupted connect goes on in the background just like one in progress, so both are
        // waited for below; calling connect again would not restart it.
        if (errno != EINPROGRESS && errno != EINTR)
            return errno;
        for (;;) {
            if (limits.Stopped && limits.Stopped())
                return ECONNABORTED;
            const int waitMs = WaitMs(deadline, limits);
            if (waitMs == 0)
                return ETIMEDOUT;
            // The stop's descriptor only ends the wait early. Whether to give up is decided by
            // Stopped at the top of the loop.
            std::array<pollfd, 2> p{{{fd, POLLOUT, 0}, {limits.StopFd, POLLIN, 0}}};
            const int rc = ::poll(p.data(), limits.StopFd >= 0 ? 2 : 1, waitMs);
            if (rc < 0 && errno != EINTR)
                return errno;
            if (p[0].revents != 0)
                break;
        }
        // A socket turns writable when its connect fails too, so the outcome has to be fetched
        // from SO_ERROR.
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

// The addresses of a numeric host in getaddrinfo's order, copied out of its
// list; with AI_NUMERICHOST no name server is asked, and a name is refused
// with EAI_NONAME.
std::vector<TAddress> Resolve(const std::string& host, int port, int flags)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type, or each address would be listed once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
        ThrowResolveError(rc);
    std::vector<TAddress> addresses;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        // Keeps the copy below within Storage.
        if (a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        TAddress address;
        std::memcpy(&address.Storage, a->ai_addr, a->ai_addrlen);
        address.Length = a->ai_addrlen;
        addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    return addresses;
}

// "localhost" and names below it are the loopback whatever the hosts file
// says, as browsers and curl take them; many hosts files name only
// 127.0.0.1, while development servers often listen on ::1 alone.
bool IsLocalhost(std::string host)
{
    // tolower is undefined for negative values, which a plain char above 127 may be; hence the
    // unsigned parameter.
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A fully qualified "LocalHost." counts as "localhost". The dot in the suffix test lets
    // "app.localhost" through but not "mylocalhost".
    if (host.ends_with('.'))
        host.pop_back();
    return host == "localhost" || host.ends_with(".localhost");
}

std::vector<TAddress> Loopbacks(int port)
{
    TAddress v6;
    auto& a6 = reinterpret_cast<sockaddr_in6&>(v6.Storage);
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_loopback;
    a6.sin6_port = htons(static_cast<std::uint16_t>(port));
    v6.Length = sizeof a6;
    TAddress v4;
    auto& a4 = reinterpret_cast<sockaddr_in&>(v4.Storage);
    a4.sin_family = AF_INET;
    a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a4.sin_port = htons(static_cast<std::uint16_t>(port));
    v4.Length = sizeof a4;
    return {v6, v4};
}

// The wildcard address of a family; whatever is not AF_INET6 is built as IPv4. The port must
// already be checked against MaxPort, as the cast would turn 65616 into 80.
TAddress AnyAddress(int family, int port)
{
    TAddress address;
    if (family == AF_INET6) {
        auto& a6 = reinterpret_cast<sockaddr_in6&>(address.Storage);
        a6.sin6_family = AF_INET6;
        a6.sin6_addr = in6addr_any;
        a6.sin6_port = htons(static_cast<std::uint16_t>(port));
        address.Length = sizeof a6;
    } else {
        auto& a4 = reinterpret_cast<sockaddr_in&>(address.Storage);
        a4.sin_family = AF_INET;
        a4.sin_addr.s_addr = htonl(INADDR_ANY);
        a4.sin_port = htons(static_cast<std::uint16_t>(port));
        address.Length = sizeof a4;
    }
    return address;
}

// With dualStack an IPv6 socket takes IPv4 clients too (as v4-mapped
// addresses); without it an IPv6 socket takes IPv6 clients only.
TSocket ListenAt(const TAddress& address, int backlog, bool dualStack)
{
    // The descriptor is owned from here on, so each throw below closes it. The error number is
    // read before that happens.
    TSocket socket(::socket(address.Family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.Valid())
        ThrowSocketError(errno);
    // On Linux a port is refused while old connections on it linger in
    // TIME_WAIT, so a relay restarted after serving clients would fail for a
    // minute. SO_REUSEADDR lifts only that: a port that another socket
    // listens on is still refused, as without it on other systems.
    const int on = 1;
    ::setsockopt(socket.Fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (address.Family() == AF_INET6) {
        // Set explicitly both ways, because the default is a system setting, and before bind,
        // after which it can no longer be changed.
        const int v6Only = dualStack ? 0 : 1;
        if (::setsockopt(socket.Fd(), IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, sizeof v6Only) != 0)
            ThrowSocketError(errno);
    }
    if (::bind(socket.Fd(), reinterpret_cast<const sockaddr*>(&address.Storage), address.Length) != 0)
        ThrowSocketError(errno);
    if (::listen(socket.Fd(), backlog) != 0)
        ThrowSocketError(errno);
    return socket;
}

// What a machine without IPv6 answers to an IPv6 socket or its wildcard.
bool IsNoIPv6(int error)
{
    return error == EAFNOSUPPORT || error == EPROTONOSUPPORT || error == EADDRNOTAVAIL;
}

} // namespace

// Gives, for example, "Socket Error # 111", a line break and "Connection refused." for
// ECONNREFUSED on Linux. An address in use gets a whole sentence without the number.
std::string SocketErrorText(int code)
{
    if (code == EADDRINUSE)
        return "Could not bind socket. Address and port are already in use.";
    return "Socket Error # " + std::to_string(code) + "\r\n" + Wording(code);
}

void ThrowSocketError(int code)
{
    throw ESocketError(code, SocketErrorText(code), std::strerror(code));
}

std::string BareHost(const std::string& host)
{
    // "[::1]" becomes "::1". The size is tested first because front() and back() are undefined on
    // an empty string.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

namespace {

// The address in its binary form, IPv4 clients of a dual-stack socket as
// plain IPv4; empty when text is not a numeric address.
std::string BinaryAddress(const std::string& text)
{
    in6_addr v6{};
    in_addr v4{};
    // The length of the result tells the family: 4 bytes for IPv4, 16 for IPv6, 0 for text that is
    // neither.
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1)
        return std::string(reinterpret_cast<const char*>(&v4), sizeof v4);
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1)
        return {};
    if (IN6_IS_ADDR_V4MAPPED(&v6))
        return std::string(reinterpret_cast<const char*>(&v6.s6_addr[12]), 4);
    return std::string(reinterpret_cast<const char*>(&v6), sizeof v6);
}

// Takes the form BinaryAddress returns, not text. When the interfaces cannot be listed, the answer
// is no.
bool IsOwnAddress(const std::string& address)
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    bool own = false;
    for (const ifaddrs* a = list; a != nullptr && !own; a = a->ifa_next) {
        // An interface without an address is listed with a null pointer.
        if (a->ifa_addr == nullptr)
            continue;
        if (a->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            own = address == std::string(reinterpret_cast<const char*>(&in->sin_addr), sizeof in->sin_addr);
        } else if (a->ifa_addr->sa_family == AF_INET6) {
            const auto* in = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
            own = address == std::string(reinterpret_cast<const char*>(&in->sin6_addr), sizeof in->sin6_addr);
        }
    }
    ::freeifaddrs(list);
    return own;
}

} // namespace

bool IsLoopbackAddress(const std::string& address)
{
    const std::string binary = BinaryAddress(BareHost(address));
    return (binary.size() == 4 && binary[0] == 127) || binary == std::string(15, '\0') + '\1';
}

// A scoped form such as "fe80::1%eth0" does not count, as inet_pton takes no scope.
bool IsNumericAddress(const std::string& address)
{
    return !BinaryAddress(BareHost(address)).empty();
}

// Judges numeric text only: a host name has no binary form and yields false, so a name has to be
// resolved before it is asked about.
bool IsPrivateAddress(const std::string& address)
{
    const std::string binary = BinaryAddress(BareHost(address));
    // Unsigned, since a signed char would hold 192 as -64 and never match.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(binary[i]); };
    if (binary.size() == 4) {
        // The masks cover part of the second byte: 172.16 to 172.31 match (31 & 0xf0 is 16) but
        // 172.32 does not, and 100.64 to 100.127 match but 100.128 does not.
        return byte(0) == 0 || byte(0) == 10 || byte(0) == 127 || (byte(0) == 172 && (byte(1) & 0xf0) == 16) ||
               (byte(0) == 192 && byte(1) == 168) || (byte(0) == 169 && byte(1) == 254) ||
               (byte(0) == 100 && (byte(1) & 0xc0) == 64);
    }
    if (binary.size() != 16)
        return false;
    const bool zeroes = binary.find_first_not_of('\0') == std::string::npos;
    const bool loopback = binary == std::string(15, '\0') + '\1';
    // Besides :: and ::1 these are fc00::/7, where 0xfd & 0xfe is 0xfc, and fe80::/10, whose
    // second byte runs from 0x80 to 0xbf.
    return zeroes || loopback || (byte(0) & 0xfe) == 0xfc || (byte(0) == 0xfe && (byte(1) & 0xc0) == 0x80);
}

// Whether host means this machine. No name is looked up: apart from localhost and the names below
// it, a name yields false.
bool IsLocalAddress(const std::string& host, const std::string& boundAddress)
{
    std::string lower = BareHost(host);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "localhost" || lower.ends_with(".localhost"))
        return true;
    const std::string address = BinaryAddress(lower);
    if (address.empty())
        return false;
    // The any-address (0.0.0.0, ::) reaches this machine as well.
    if (IsLoopbackAddress(lower) || address.find_first_not_of('\0') == std::string::npos)
        return true;
    // With a bound address, another of the machine's own addresses does not count. A bound address
    // that is not numeric has an empty binary form and so matches nothing.
    if (!boundAddress.empty())
        return address == BinaryAddress(BareHost(boundAddress));
    return IsOwnAddress(address);
}

TSocket::TSocket(TSocket&& other) noexcept : Fd_(other.Fd_)
{
    // The source gives the descriptor up, or both destructors would close the same number.
    other.Fd_ = -1;
}

TSocket& TSocket::operator=(TSocket&& other) noexcept
{
    // Without this test a self-assignment would close the descriptor it is meant to keep.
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

TSocket TSocket::Listen(int port, int backlog, const std::string& bindAddress)
{
    // A port number outside the 16-bit range would silently bind another port.
    if (port < 0 || port > MaxPort)
        ThrowSocketError(EINVAL);
    // An address must be numeric, as a name raises EAI_NONAME, and it gets a socket of its own
    // family only: binding to :: this way takes no IPv4 clients.
    if (!bindAddress.empty()) {
        const std::vector<TAddress> found = Resolve(BareHost(bindAddress), port, AI_PASSIVE | AI_NUMERICHOST);
        if (found.empty())
            ThrowSocketError(EADDRNOTAVAIL);
        return ListenAt(found.front(), backlog, false);
    }
    try {
        return ListenAt(AnyAddress(AF_INET6, port), backlog, true);
    } catch (const ESocketError& e) {
        // Only a lack of IPv6 leads to the IPv4 attempt. A port in use, for one, has to be
        // reported rather than retried on the other family.
        if (!IsNoIPv6(e.Code))
            throw;
    }
    return ListenAt(AnyAddress(AF_INET, port), backlog, false);
}

TSocket TSocket::Connect(const std::string& host, int port, const TConnectLimits& limits)
{
    if (port < 0 || port > MaxPort)
        ThrowSocketError(EINVAL);
    // One deadline for the lookup and all the attempts together. A time-out of 0 or less means
    // none, which WaitMs passes to poll as -1.
    const TDeadline deadline = limits.TimeoutMs > 0
                                   ? std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.TimeoutMs)
                                   : TDeadline::max();
    const std::string bare = BareHost(host);
    std::vector<TAddress> addresses;
    if (IsLocalhost(bare)) {
        addresses = Loopbacks(port);
    } else {
        // A numeric address (a scoped IPv6 one too) is its own answer.
        try {
            addresses = Resolve(bare, port, AI_NUMERICHOST);
        } catch (const ESocketError& e) {
            // EAI_NONAME is how the numeric parse says that this is a name; other failures are
            // real ones.
            if (e.Code != EAI_NONAME)
                throw;
            addresses = TResolver(limits).Resolve(bare, port, deadline);
        }
    }
    if (limits.PublicOnly) {
        std::erase_if(addresses, [](const TAddress& address) {
            std::array<char, INET6_ADDRSTRLEN> text{};
            const void* raw =
                address.Family() == AF_INET6
                    ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&address.Storage)->sin6_addr)
                    : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&address.Storage)->sin_addr);
            return ::inet_ntop(address.Family(), raw, text.data(), text.size()) == nullptr ||
                   IsPrivateAddress(text.data());
        });
        if (addresses.empty())
            throw ESocketError(EACCES, SocketErrorText(EACCES), "a loopback or private address");
    }
    // Called once, after the filter and before the first attempt.
    if (limits.Resolved)
        limits.Resolved();
    // Reported as it stands only when there was no address to try; otherwise the last attempt's
    // error replaces it.
    int lastError = ECONNREFUSED;
    for (const TAddress& address : addresses) {
        TSocket socket(::socket(address.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!socket.Valid()) {
            // A family this machine lacks does not end the connect; the next address may be of the
            // other one.
            lastError = errno;
            continue;
        }
        // The socket is returned in blocking mode, as ConnectUnless restores that on success.
        // After a failure it closes at the end of this round.
        lastError = ConnectUnless(socket.Fd_, address, limits, deadline);
        if (lastError == 0)
            return socket;
        // The time-out is the whole connect's: once it has passed, no time is left for the next address.
        if ((limits.Stopped && limits.Stopped()) || std::chrono::steady_clock::now() >= deadline)
            break;
    }
    ThrowSocketError(lastError);
}

// A time-out, an error and an interrupting signal all yield false, so false does not prove that
// the whole time has passed.
bool TSocket::WaitAcceptable(int timeoutMs) const
{
    pollfd p{Fd_, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN) != 0;
}

TSocket TSocket::Accept(int& error) const
{
    // The close-on-exec flag is set in the same call, so a process started meanwhile by another
    // thread cannot inherit the descriptor. On failure the returned socket holds -1 and error says
    // why.
    const int fd = ::accept4(Fd_, nullptr, nullptr, SOCK_CLOEXEC);
    error = fd < 0 ? errno : 0;
    return TSocket(fd);
}

// A signal restarts the read, so a negative result is a real error with errno still set; 0 means
// that the peer has closed its side.
int TSocket::Receive(void* buffer, int length) const
{
    ssize_t n;
    do
        n = ::recv(Fd_, buffer, static_cast<size_t>(length), 0);
    while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int TSocket::Send(const void* buffer, int length) const
{
    ssize_t n;
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // ends the process by default; this way it fails with EPIPE.
    do
        n = ::send(Fd_, buffer, static_cast<size_t>(length), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int TSocket::SendNow(const void* buffer, int length) const
{
    ssize_t n;
    // MSG_DONTWAIT holds for this call alone, so reads on the same socket still block. A full
    // buffer gives -1 with EAGAIN, which TIdTCPConnection::Write reports as 0 bytes taken.
    do
        n = ::send(Fd_, buffer, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

// Counts what is still in the send queue, both bytes not yet sent and bytes sent but not
// acknowledged. A failure also reads as 0, like an empty queue.
int TSocket::Unacknowledged() const
{
    int queued = 0;
    if (!Valid() || ::ioctl(Fd_, SIOCOUTQ, &queued) != 0)
        return 0;
    return queued;
}

void TSocket::LimitSendBuffer(int bytes) const
{
    // Linux doubles the value for its own bookkeeping, so 32768 reads back as 65536, and caps it
    // at a system limit.
    if (Valid() && bytes > 0)
        ::setsockopt(Fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

// Ends both directions and wakes a thread blocked on the socket, but keeps the descriptor, so its
// number cannot pass to another file while that thread still uses it.
void TSocket::Shutdown() const
{
    if (Valid())
        ::shutdown(Fd_, SHUT_RDWR);
}

void TSocket::Reset() const
{
    if (!Valid())
        return;
    // Disconnecting a TCP socket (a connect to no family) aborts it with a reset at once.
    sockaddr none{};
    none.sa_family = AF_UNSPEC;
    if (::connect(Fd_, &none, sizeof none) != 0)
        return; // no longer connected: nothing to reset
}

void TSocket::Close()
{
    if (Valid()) {
        ::close(Fd_);
        // Makes a second Close do nothing; by then the system may have given the number to another
        // file.
        Fd_ = -1;
    }
}

// After Listen with port 0 this is the port the system chose; -1 when it cannot be read.
int TSocket::LocalPort() const
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(Fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

std::string TSocket::PeerAddress() const
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(Fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6) {
        const in6_addr& a6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a6))
            ::inet_ntop(AF_INET, &a6.s6_addr[12], text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &a6, text, sizeof text);
    } else {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
    }
    return text;
}

int TSocket::PeerPort() const
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // Fails once the peer is gone; 0 then stands for no port.
    if (::getpeername(Fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(address).sin6_port
                                               : reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

// Waits without a time limit until at least one of the two has something to read or has ended;
// both flags may come back true.
void TSocket::WaitReadable(const TSocket& a, const TSocket& b, bool& aReadable, bool& bReadable)
{
    pollfd p[2] = {{a.Fd_, POLLIN, 0}, {b.Fd_, POLLIN, 0}};
    int rc;
    do
        rc = ::poll(p, 2, -1);
    while (rc < 0 && errno == EINTR);
    // poll reports hang-ups and errors unasked. They count as readable because a read then returns
    // at once, which is how the caller learns of the end.
    constexpr short Ready = POLLIN | POLLHUP | POLLERR | POLLNVAL;
    aReadable = (p[0].revents & Ready) != 0;
    bReadable = (p[1].revents & Ready) != 0;
}

} // namespace engine
