#pragma once

#include "platform/Mutex.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace engine {

// The names a simulated line has looked up lately, as a client's resolver
// cache keeps them: the first connection to a name pays its lookup, those
// that follow within the time to live do not. Times are microseconds of the
// relay's clock.
class TLookupCache {
public:
    // Whether host costs a lookup at now; if it does, it is known from now
    // on for ttlUs. An address written as one (IPv4, IPv6, in brackets or
    // not) and localhost are never looked up.
    bool Costs(std::string_view host, std::int64_t now, std::int64_t ttlUs) EXCLUDES(Lock_);

private:
    // name: in lower case.
    static bool IsLiteral(std::string_view name);

    // A leaf, held for a moment.
    platform::TMutex Lock_;
    std::map<std::string, std::int64_t, std::less<>> KnownUntil_ GUARDED_BY(Lock_);
};

} // namespace engine
