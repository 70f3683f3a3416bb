#pragma once

#include "engine/line/LineTrace.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace engine {

// How long a connection waits for its target by default: its name looked up
// and its connect accepted, both within this.
inline constexpr std::int32_t DefaultConnectTimeoutMs = 30000;
// How long a looked-up name is known, as resolvers' caches commonly keep one.
inline constexpr std::int32_t DefaultDnsTtlS = 60;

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
    // Beyond half of LatencyMs, each direction's own one-way delay: a line
    // slower one way than the other (up: client to target).
    std::int32_t UpLatencyMs = 0;
    std::int32_t DownLatencyMs = 0;
    // A dead link: every byte is held in both directions, and arrives when it comes back.
    bool Offline = false;
    // With Offline, airplane mode instead: new connections are refused with a
    // reset and open ones are reset at once.
    bool OfflineRefuses = false;
    // Set: a link that stopped without a word. Nothing more moves either way
    // (as offline), and each connection is closed this long after it came
    // under it; 0: held for ever.
    std::optional<std::int32_t> TimeoutMs = std::nullopt;
    // Above 0: each connection is closed once this many bytes reached its client.
    std::int64_t LimitBytes = 0;
    // Above 0: each connection is reset once this many bytes reached its
    // client: a dropped link, not a clean cut.
    std::int64_t ResetAfterBytes = 0;
    // Above 0: each connection is closed once this many of its client's bytes
    // reached its target: an upload cut off.
    std::int64_t UpLimitBytes = 0;
    // A side's close reaches the other side this much later.
    std::int32_t SlowCloseMs = 0;
    // Not a condition of the line but the relay's patience with a target: an
    // outbound connect (the name lookup included) that takes longer fails as
    // timed out. Read when a connection goes to its target; never paces anything.
    std::int32_t ConnectTimeoutMs = DefaultConnectTimeoutMs;

    // Packets lost on the way, as a TCP connection feels it: late data and a
    // slower sender. In percent of the packets (0: none), in runs of a mean
    // length in packets (1: each on its own).
    double LossPercent = 0;
    double LossBurst = 1;
    // Every random choice of the line (jitter, losses) follows from this, so
    // that a run can be repeated; none: new choices each run.
    std::optional<std::uint32_t> Seed = std::nullopt;

    // Recorded lines in place of the rates (none: the rates): the download's
    // and the upload's, each read from the file the user named.
    std::shared_ptr<const TLineTrace> DownTrace = nullptr;
    std::shared_ptr<const TLineTrace> UpTrace = nullptr;

    // In proxy mode, the first connection to each host name waits this long
    // for its lookup, once per name per DnsTtlS seconds (0: no lookup costs).
    std::int32_t DnsMs = 0;
    std::int32_t DnsTtlS = DefaultDnsTtlS;

    // Whether the line paces pieces itself (the faults above need no pacing).
    bool InForce() const
    {
        return LatencyMs > 0 || JitterMs > 0 || UpBytesPerSecond.has_value() || UpLatencyMs > 0 || DownLatencyMs > 0 ||
               LossPercent > 0 || DownTrace || UpTrace || DnsMs > 0;
    }
    // Both ways' delays together: what opening a connection costs.
    std::int32_t RoundTripMs() const { return LatencyMs + UpLatencyMs + DownLatencyMs; }
    bool Refusing() const { return Offline && OfflineRefuses; }
    bool operator==(const TLineConditions&) const = default;
};

} // namespace engine
