#pragma once

#include "engine/relay/HostRules.h"
#include "engine/relay/PortMapping.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace engine {

// One open connection as a script sees it.
struct TConnectionFigures {
    std::uint64_t Id = 0;
    std::string Client;        // address:port
    std::string Target;        // host:port; empty before the first in proxy mode
    std::int64_t Received = 0; // from the target
    std::int64_t Sent = 0;     // to the target
    double DownRate = 0;       // bytes per second, as the statistics row shows them
    double UpRate = 0;
    std::int64_t AgeMs = 0;
    // Proxy mode: the request heads so far; none in a port mapping.
    std::optional<std::int64_t> Requests;
    // Proxy mode: the host rule the latest target matched; none when no rule did.
    std::optional<THostRule> Rule;
};

// The relay since its activation: the totals with the open connections' bytes, and the rates now.
struct TRelayFigures {
    TRelayTotals Totals;
    int Open = 0;
    double DownRate = 0;
    double UpRate = 0;
};

// Copies of the figures, taken under the relay's locks (the worker list, then the handler registry).
std::vector<TConnectionFigures> ConnectionFigures(TPortMapping& mapping);
TRelayFigures RelayFigures(TPortMapping& mapping);

} // namespace engine
