/*
 * Text helpers for a request's Host header: recognising a request by its method, forming the new
 * value and putting it in place of the old one.
 */
#include "engine/http/HostRewrite.h"

#include <algorithm>
#include <array>

namespace engine {

bool StartsWithHttpMethod(std::string_view data)
{
    static constexpr std::array<std::string_view, 8> Methods = {"GET",    "POST",  "HEAD",    "PUT",
                                                                "DELETE", "TRACE", "CONNECT", "OPTIONS"};
    for (const std::string_view method : Methods) {
        if (data.starts_with(method))
            return true;
    }
    return false;
}

void ReplaceHeaderValue(std::string& text, std::string_view name, std::string_view value)
{
    std::string key(name);
    key += ':';
    const std::size_t p = text.find(key);
    if (p == std::string::npos)
        return;
    // Positions are 1-based below, as in the rule this follows: the value
    // starts at s and runs up to, not including, the CR LF at e.
    const std::size_t lineEnd = text.find("\r\n", p);
    const std::ptrdiff_t e = lineEnd == std::string::npos ? 0 : static_cast<std::ptrdiff_t>(lineEnd) + 1;
    // In "Host: a\r\n" p is 0, s is 7 and e is 8, so one character is erased at offset 6. Without
    // a CR LF e is 0 and nothing is erased.
    const auto s = static_cast<std::ptrdiff_t>(p + 1 + name.size() + 2);
    if (e - s > 0)
        text.erase(static_cast<std::size_t>(s - 1), static_cast<std::size_t>(e - s));
    // The text may end right after the colon; s - 1 then lies past its end, where insert would
    // throw.
    const std::size_t at = std::min(static_cast<std::size_t>(s - 1), text.size());
    text.insert(at, value);
}

std::string HostAndPort(const std::string& host, int port)
{
    const bool bareIPv6 = host.find(':') != std::string::npos && !host.starts_with('[');
    return (bareIPv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool RewritesHostByDefault(int targetPort)
{
    return targetPort == 80 || targetPort == 3128 || targetPort == 8080;
}

} // namespace engine
