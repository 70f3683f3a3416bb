#include "engine/net/Resolver.h"

#include <ares.h>
#include <netdb.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

namespace engine {
namespace {

// How often a wait looks at the stop when the stop has no descriptor to wake it.
constexpr int StopSliceMs = 200;

void InitialiseLibrary()
{
    // Not safe to call from two threads at once, and needed once only.
    static std::once_flag once;
    std::call_once(once, [] { ::ares_library_init(ARES_LIB_INIT_ALL); });
}

// Destroying a channel ends its pending lookup, whose callback then runs once more.
struct TChannelEnd {
    void operator()(ares_channel channel) const { ::ares_destroy(channel); }
};

struct TLookup {
    bool Done = false;
    int Status = ARES_SUCCESS;
    std::vector<TResolvedAddress> Addresses;
};

void Answered(void* arg, int status, int /*timeouts*/, ares_addrinfo* result)
{
    auto& lookup = *static_cast<TLookup*>(arg);
    lookup.Done = true;
    lookup.Status = status;
    if (result == nullptr)
        return;
    for (const ares_addrinfo_node* node = result->nodes; node != nullptr; node = node->ai_next) {
        if (node->ai_addr == nullptr || node->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        TResolvedAddress address;
        std::memcpy(&address.Storage, node->ai_addr, node->ai_addrlen);
        address.Length = node->ai_addrlen;
        lookup.Addresses.push_back(address);
    }
    ::ares_freeaddrinfo(result);
}

// c-ares's outcome in getaddrinfo's codes, so that a reason reads as the system's resolver words it.
int ResolveCode(int status)
{
    switch (status) {
    case ARES_ENOTFOUND:
    case ARES_EBADNAME:
        return EAI_NONAME;
    case ARES_ENODATA:
        return EAI_NODATA;
    case ARES_ENOMEM:
        return EAI_MEMORY;
    default:
        // The servers failed, refused, or gave up before the deadline.
        return EAI_AGAIN;
    }
}

// RFC 6761: such names are never delegated, so no server needs asking.
bool IsInvalidName(std::string host)
{
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (host.ends_with('.'))
        host.pop_back();
    return host == "invalid" || host.ends_with(".invalid");
}

std::string ServerList(const std::vector<std::string>& servers)
{
    std::string list;
    for (const std::string& server : servers)
        list += (list.empty() ? "" : ",") + server;
    return list;
}

// Milliseconds until deadline, rounded up so that a wait never ends just before it.
std::int64_t MsUntil(TResolver::TDeadline deadline)
{
    if (deadline == TResolver::TDeadline::max())
        return -1;
    const auto left = deadline - std::chrono::steady_clock::now();
    return std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

} // namespace

void ThrowResolveError(int code)
{
    if (code == EAI_SYSTEM)
        ThrowSocketError(errno);
    const std::string reason = ::gai_strerror(code);
    throw ESocketError(code, "Socket Error # " + std::to_string(code) + "\r\n" + reason, reason);
}

std::vector<TResolvedAddress> TResolver::Resolve(const std::string& host, int port, TDeadline deadline) const
{
    if (IsInvalidName(host))
        ThrowResolveError(EAI_NONAME);
    InitialiseLibrary();
    // Before the channel: the channel's end still reports to it.
    TLookup lookup;
    // The system's configuration, read anew for each lookup as getaddrinfo does.
    ares_channel raw = nullptr;
    if (const int rc = ::ares_init(&raw); rc != ARES_SUCCESS)
        ThrowResolveError(ResolveCode(rc));
    const std::unique_ptr<ares_channeldata, TChannelEnd> channel(raw);
    if (!Limits_.NameServers.empty()) {
        if (const int rc = ::ares_set_servers_ports_csv(raw, ServerList(Limits_.NameServers).c_str());
            rc != ARES_SUCCESS)
            ThrowResolveError(ResolveCode(rc));
    }
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = ARES_AI_NUMERICSERV;
    const std::string service = std::to_string(port);
    ::ares_getaddrinfo(raw, host.c_str(), service.c_str(), &hints, Answered, &lookup);

    constexpr std::size_t Most = ARES_GETSOCK_MAXNUM;
    while (!lookup.Done) {
        if (Limits_.Stopped && Limits_.Stopped())
            ThrowSocketError(ECONNABORTED);
        const std::int64_t left = MsUntil(deadline);
        if (left == 0)
            ThrowSocketError(ETIMEDOUT);
        std::array<ares_socket_t, Most> sockets{};
        const int bits = ::ares_getsock(raw, sockets.data(), static_cast<int>(Most));
        std::array<pollfd, Most + 1> fds{};
        std::size_t count = 0;
        for (std::size_t i = 0; i < Most; ++i) {
            const auto events = static_cast<short>((ARES_GETSOCK_READABLE(bits, i) != 0 ? POLLIN : 0) |
                                                   (ARES_GETSOCK_WRITABLE(bits, i) != 0 ? POLLOUT : 0));
            if (events != 0)
                fds[count++] = {sockets[i], events, 0};
        }
        const std::size_t lookupFds = count;
        if (Limits_.StopFd >= 0)
            fds[count++] = {Limits_.StopFd, POLLIN, 0};
        // To the deadline, to the stop's next look when no descriptor wakes
        // the wait for it, and to the next retry or time-out of c-ares's own.
        std::int64_t waitMs = left;
        if (Limits_.StopFd < 0)
            waitMs = waitMs < 0 ? StopSliceMs : std::min<std::int64_t>(waitMs, StopSliceMs);
        timeval next{};
        if (const timeval* due = ::ares_timeout(raw, nullptr, &next); due != nullptr) {
            const std::int64_t dueMs = std::int64_t{due->tv_sec} * 1000 + (due->tv_usec + 999) / 1000;
            waitMs = waitMs < 0 ? dueMs : std::min(waitMs, dueMs);
        }
        const int rc = ::poll(fds.data(), count, static_cast<int>(waitMs));
        if (rc < 0 && errno != EINTR)
            ThrowSocketError(errno);
        bool served = false;
        for (std::size_t i = 0; i < lookupFds && !lookup.Done; ++i) {
            const short got = fds[i].revents;
            if (got == 0)
                continue;
            constexpr short Failed = POLLERR | POLLHUP | POLLNVAL;
            ::ares_process_fd(raw, (got & (POLLIN | Failed)) != 0 ? fds[i].fd : ARES_SOCKET_BAD,
                              (got & (POLLOUT | Failed)) != 0 ? fds[i].fd : ARES_SOCKET_BAD);
            served = true;
        }
        // Nothing to read: c-ares's own time-outs and retries.
        if (!served && !lookup.Done)
            ::ares_process_fd(raw, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    }
    if (lookup.Status != ARES_SUCCESS)
        ThrowResolveError(ResolveCode(lookup.Status));
    if (lookup.Addresses.empty())
        ThrowResolveError(EAI_NODATA);
    return std::move(lookup.Addresses);
}

} // namespace engine
