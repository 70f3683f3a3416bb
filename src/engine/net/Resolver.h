#pragma once

#include "engine/net/Socket.h"

#include <sys/socket.h>

#include <chrono>
#include <string>
#include <vector>

namespace engine {

// One address to connect to, as the system's socket calls take it.
struct TResolvedAddress {
    sockaddr_storage Storage{};
    socklen_t Length = 0;
    int Family() const { return Storage.ss_family; }
};

// getaddrinfo's failure code as the socket layer raises it: its own wording
// for the user, "Name or service not known" and the like.
[[noreturn]] void ThrowResolveError(int code);

// Looks a host name up for both families, with c-ares. Unlike getaddrinfo,
// which nothing can cut short, a lookup ends at its deadline and as soon as
// the connect's stop turns true, and its name servers may be other than the
// system's. It reads the system's configuration as the system's resolver
// does: the hosts file first, then the name servers with their own time-outs
// and tries. Names under "invalid" never resolve and are not asked for.
class TResolver {
public:
    using TDeadline = std::chrono::steady_clock::time_point;

    // The stop and the name servers of limits, which must outlive the resolver.
    explicit TResolver(const TConnectLimits& limits) : Limits_(limits) {}

    // The addresses of host for port, in the order to try them (the
    // preferred family and the nearer addresses first). Raises ESocketError
    // with getaddrinfo's wording when the name has no address or its servers
    // fail, with ETIMEDOUT once deadline has passed, and with ECONNABORTED
    // once stopped.
    std::vector<TResolvedAddress> Resolve(const std::string& host, int port, TDeadline deadline) const;

private:
    const TConnectLimits& Limits_;
};

} // namespace engine
