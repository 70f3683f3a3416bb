#pragma once

#include <cstdint>
#include <optional>

namespace engine {

// What a line has beyond its speed. All at their defaults, a connection is
// relayed exactly as without them.
struct TLineConditions {
    // Round-trip time: each direction holds its data for half of it.
    std::int32_t LatencyMs = 0;
    // Each chunk's one-way delay varies within half of this either way.
    std::int32_t JitterMs = 0;
    // The client-to-target direction's own rate (below 1: unlimited); none:
    // both directions share the download's line, as a half-duplex line.
    std::optional<std::int32_t> UpBytesPerSecond;
    // A dead link: every byte is held in both directions, and arrives when it comes back.
    bool Offline = false;
    // Above 0: each connection is closed once this many bytes reached its client.
    std::int64_t LimitBytes = 0;

    // Whether the line paces pieces itself (the faults above need no pacing).
    bool InForce() const { return LatencyMs > 0 || JitterMs > 0 || UpBytesPerSecond.has_value(); }
    bool operator==(const TLineConditions&) const = default;
};

} // namespace engine
