#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace engine {

// Collected request bytes up to this length are never judged to be non-HTTP.
constexpr std::size_t HttpDecisionLength = 10;

// Whether data begins with one of the request methods, matched exactly and
// without a following blank ("GETX" counts, "get" does not).
bool StartsWithHttpMethod(std::string_view data);

// Replaces the value of the first "<name>:" found anywhere in text (exact
// case). The value is taken to start two characters after the colon, after
// exactly one separator, and to end at the next CR LF.
void ReplaceHeaderValue(std::string& text, std::string_view name, std::string_view value);

// "host:port" as a Host header or a URL writes it: an IPv6 address in
// brackets ("[::1]:80"), whether or not the user wrote them.
std::string HostAndPort(const std::string& host, int port);

// Whether the Host header is rewritten by default for a target on this port:
// the ports web servers and web proxies usually listen on (80, 3128, 8080).
bool RewritesHostByDefault(int targetPort);

} // namespace engine
