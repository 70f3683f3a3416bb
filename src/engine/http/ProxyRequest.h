#pragma once

#include "engine/http/HttpBody.h"

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace engine {

// A request head a proxy cannot serve; the text is the one line the client
// gets with "400 Bad Request".
class EProxyRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One request to the proxy: where it goes and what the target gets.
struct TProxyRequest {
    std::string Method;
    std::string Host; // as the resolver takes it: an IPv6 address without brackets
    int Port = 0;
    // CONNECT: from the answer on, the bytes pass both ways untouched.
    bool Tunnel = false;
    // The head for the target, in origin form and without the proxy's own
    // headers; empty for a tunnel.
    std::string ForwardHead;
    THttpBody Body;
    // The client keeps its connection after the answer.
    bool KeepAlive = true;
    // Which page sent it, as a browser says (the first of each header): the
    // proxy keeps public pages away from private services.
    std::optional<std::string> Origin;
    std::optional<std::string> Referer;
    std::optional<std::string> FetchSite; // Sec-Fetch-Site
};

// A request head that has grown beyond this without ending is refused.
constexpr std::size_t MaxRequestHead = 64 * 1024;

// Parses a complete request head, empty line included: a CONNECT to
// host:port or a request in absolute form (http://host[:port]/path).
// Raises EProxyRequest for anything else.
TProxyRequest ParseProxyRequest(std::string_view head);

// Judges the request line as soon as it is there (data need not hold the
// whole head), so that garbage is answered at once rather than once a head
// end or the size limit comes. Raises EProxyRequest.
void CheckRequestLine(std::string_view data);

} // namespace engine
