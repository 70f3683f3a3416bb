#pragma once

#include "platform/Mutex.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// One name the proxy resolves itself, "PATTERN=ADDRESS": the pattern in a
// host rule's forms ("shop.example.test", "*.example.test", with an optional
// ":port"), the address numeric, IPv4 or IPv6 (brackets allowed).
struct TNameMapping {
    std::string Pattern; // as written
    std::string Address; // without brackets
    std::string Text() const;
    bool operator==(const TNameMapping&) const = default;
};

// The mapping that text writes; none, and error says why naming it, for one that cannot be used.
std::optional<TNameMapping> ParseNameMapping(std::string_view text, std::string* error);
// The same for a pattern and an address given apart, as the control API takes them.
std::optional<TNameMapping> MakeNameMapping(std::string_view pattern, std::string_view address, std::string* error);

// The names that the proxy's connections (plain requests and CONNECT alike)
// reach at an address of the user's choosing instead of asking the name
// servers, changeable while it runs: a new target connection looks its
// host up here, first match wins.
class TNameMap {
public:
    void Set(const std::vector<TNameMapping>& mappings) EXCLUDES(Lock_);
    std::vector<TNameMapping> Mappings() const EXCLUDES(Lock_);
    // The address host and port are mapped to; none when no mapping matches.
    std::optional<std::string> Lookup(std::string_view host, int port) const EXCLUDES(Lock_);

private:
    // A leaf, held for a moment.
    mutable platform::TMutex Lock_;
    std::vector<TNameMapping> Mappings_ GUARDED_BY(Lock_);
};

} // namespace engine
