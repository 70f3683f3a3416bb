#include "engine/control/ControlIndex.h"

namespace engine {
namespace {

TJson Route(const char* method, const char* path, const char* what)
{
    return TJson::Object({{"method", method}, {"path", path}, {"what", what}});
}

} // namespace

TJson ControlIndex()
{
    TJson routes = TJson::Array();
    routes.Push(Route("GET", "/", "this index"));
    routes.Push(Route("GET", "/line", "the line in force (fields.line)"));
    routes.Push(Route("PUT", "/line",
                      "changes the fields given, a profile first and the others over it; open connections follow at "
                      "once; answers the line in force"));
    routes.Push(Route("POST", "/line/reset",
                      "puts back the line the relay was started with, every field at once; answers it as GET /line; "
                      "needs no body"));
    routes.Push(Route("GET", "/connections", "the open connections (fields.connections)"));
    routes.Push(Route("DELETE", "/connections/ID", "closes one; needs no body"));
    routes.Push(
        Route("POST", "/connections/reset", "resets every open connection, as a dropped link does; needs no body"));
    routes.Push(Route("GET", "/stats", "the totals since the activation (fields.stats)"));
    routes.Push(Route("GET", "/rules", "the proxy's host rules in force, in order"));
    routes.Push(Route("PUT", "/rules", R"(replaces every host rule with a list of {"pattern": ..., "action": ...})"));
    routes.Push(Route("GET", "/map", "the names the proxy reaches without a lookup, in order"));
    routes.Push(Route("PUT", "/map", R"(replaces every mapped name with a list of {"pattern": ..., "address": ...})"));
    routes.Push(Route("GET", "/requests",
                      "the request record: revision, dropped, cleared, capacity and entries (HAR 1.2 entries); "
                      "?since=N gives those that began or changed after revision N"));
    routes.Push(Route("DELETE", "/requests", "empties the request record; needs no body"));
    routes.Push(Route("GET", "/har", "the whole request record as a HAR 1.2 log"));

    const TJson line = TJson::Object({
        {"profile", "a profile's name, which sets down, up and latency_ms; in an answer the profile whose figures are "
                    "in force, else null"},
        {"down", R"(bytes/s from the target to the client (0: unlimited); also as text: "750kbit", "1.5Mbit", "64KB")"},
        {"up", "bytes/s from the client to the target, as down; null: the same as down"},
        {"latency_ms", "ms, the round trip: half of it each way"},
        {"jitter_ms", "ms, up to this much more or less delay for each piece"},
        {"offline", R"(true or "hold": every byte is held both ways, nothing is lost, and new connections are still )"
                    R"(accepted; "refuse": open connections are reset and new ones refused, as airplane mode does)"},
        {"single_line", "true: all connections share one line; false: each has a line of its own"},
        {"limit_bytes", "bytes; each connection is closed once this many reached its client (0: no limit)"},
        {"connect_timeout_ms", "ms each new outbound connect may take, the name lookup included (100 to 600000)"},
        {"up_latency_ms", "ms added to the way up (0 to 60000)"},
        {"down_latency_ms", "ms added to the way down (0 to 60000)"},
        {"timeout_ms", "ms; the link stalls and each connection is closed this long after (0: held for ever; "
                       "null: no stall)"},
        {"reset_after_bytes", "bytes; each connection is reset once this many reached its client (0: never)"},
        {"up_limit_bytes", "bytes; each connection is closed once this many of its client reached its target (0: no "
                           "limit)"},
        {"slow_close_ms", "ms each side's close takes on its way to the other (0 to 60000)"},
        {"loss", "percent of the packets lost each way, as a TCP connection feels it (0 to 50, decimals allowed)"},
        {"loss_burst", "packets, the mean length of a run of losses (1: each on its own)"},
        {"seed", "every random choice of the line (jitter, losses) from this number; null: new choices each run"},
        {"down_trace", "the path of a recorded line for the way down, read by the relay as data; null: none"},
        {"up_trace", "the same for the way up"},
        {"dns_ms", "ms the proxy's first connection to each host name waits for its lookup"},
        {"dns_ttl_s", "seconds a looked-up name is known"},
    });
    const TJson connection = TJson::Object({
        {"id", "the connection's number, for DELETE /connections/ID"},
        {"client", "the client's address:port"},
        {"target", "host:port; in proxy mode the host of the latest request, as soon as its head came in"},
        {"received", "bytes received from the target (down, toward the client)"},
        {"sent", "bytes sent to the target (up, from the client)"},
        {"down_rate", "bytes/s received from the target about the last second"},
        {"up_rate", "bytes/s sent to the target about the last second"},
        {"opened_ms", "ms since the client connected"},
        {"requests", "proxy mode: the request heads the client sent; null in a port mapping"},
        {"rule", R"(proxy mode: the host rule ({"pattern", "action"}) the latest target matched; null when none did)"},
    });
    const TJson stats = TJson::Object({
        {"active", "the relay is running"},
        {"received", "bytes received from targets since the activation (down)"},
        {"sent", "bytes sent to targets since the activation (up)"},
        {"connections_opened", "clients since the activation"},
        {"connections_open", "clients connected now"},
        {"down_rate", "bytes/s received from targets about the last second"},
        {"up_rate", "bytes/s sent to targets about the last second"},
    });
    return TJson::Object({
        {"routes", std::move(routes)},
        {"fields", TJson::Object({{"line", line}, {"connections", connection}, {"stats", stats}})},
        {"units", TJson::Object({{"bytes", "whole bytes"},
                                 {"bytes/s", "bytes per second; in a text rate k counts 1024 and M 1048576, bit is "
                                             "an eighth of a byte"},
                                 {"ms", "milliseconds"}})},
        {"directions", TJson::Object({{"received", "from the target to the client: down"},
                                      {"sent", "from the client to the target: up"}})},
        {"errors", R"({"error": "..."}; a write with a body needs Content-Type: application/json)"},
    });
}

} // namespace engine
