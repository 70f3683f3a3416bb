/*
 * Decides whether a connection pays for a name lookup, keeping one expiry time per lower-cased
 * name under the lock.
 */
#include "engine/line/LookupCache.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace engine {

bool TLookupCache::IsLiteral(std::string_view name)
{
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    if (name == "localhost" || name == "localhost.")
        return true;
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string address(name);
    unsigned char binary[16];
    return ::inet_pton(AF_INET, address.c_str(), binary) == 1 || ::inet_pton(AF_INET6, address.c_str(), binary) == 1;
}

bool TLookupCache::Costs(std::string_view host, std::int64_t now, std::int64_t ttlUs)
{
    std::string name(host);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (IsLiteral(name))
        return false;
    platform::TLock guard(Lock_);
    // Names long expired go, so that the cache stays as small as the names in use.
    for (auto it = KnownUntil_.begin(); it != KnownUntil_.end();)
        it = it->second <= now ? KnownUntil_.erase(it) : std::next(it);
    // An entry still present keeps its old expiry, so use does not prolong it: with 60 s from time
    // 0, a call at 59 s is free and one at 60 s pays again.
    const auto [it, added] = KnownUntil_.try_emplace(name, now + ttlUs);
    return added;
}

} // namespace engine
