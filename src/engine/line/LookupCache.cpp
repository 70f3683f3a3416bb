#include "engine/line/LookupCache.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace engine {

bool TLookupCache::IsLiteral(std::string_view host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    std::string name(host);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name == "localhost" || name == "localhost.")
        return true;
    unsigned char address[16];
    return ::inet_pton(AF_INET, name.c_str(), address) == 1 || ::inet_pton(AF_INET6, name.c_str(), address) == 1;
}

bool TLookupCache::Costs(std::string_view host, std::int64_t now, std::int64_t ttlUs)
{
    if (IsLiteral(host))
        return false;
    std::string name(host);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    platform::TLock guard(Lock_);
    // Names long expired go, so that the cache stays as small as the names in use.
    for (auto it = KnownUntil_.begin(); it != KnownUntil_.end();)
        it = it->second <= now ? KnownUntil_.erase(it) : std::next(it);
    const auto [it, added] = KnownUntil_.try_emplace(name, now + ttlUs);
    return added;
}

} // namespace engine
