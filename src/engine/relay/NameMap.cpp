/*
 * Checks pairs of a host pattern and a numeric address and finds the first pair that fits a host
 * and port. ParseNameMapping splits a text at its equals sign and leaves the checking to
 * MakeNameMapping, so both ways in refuse the same input. TNameMap stores a list as it is given,
 * without checking it again, and guards it with one lock for setting, copying and lookup.
 */
#include "engine/relay/NameMap.h"

#include "engine/net/Socket.h"
#include "engine/relay/HostRules.h"

namespace engine {
namespace {

std::string_view MapTrimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    // Some character is not blank here, so the second search cannot fail. For two blanks, "ab" and
    // a blank, first is 2 and the last is 3, which gives a length of 2.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

std::string TNameMapping::Text() const
{
    // A colon marks an IPv6 address, which is stored bare and gets its brackets back here: ::1 is
    // written as [::1].
    return Pattern + "=" + (Address.find(':') != std::string::npos ? "[" + Address + "]" : Address);
}

std::optional<TNameMapping> MakeNameMapping(std::string_view pattern, std::string_view address, std::string* error)
{
    // Copied before the trimming, so that an error quotes the input with its blanks.
    const std::string written = std::string(pattern) + "=" + std::string(address);
    const auto refuse = [&](const std::string& why) -> std::optional<TNameMapping> {
        if (error != nullptr)
            *error = "mapping \"" + written + "\": " + why;
        return std::nullopt;
    };
    pattern = MapTrimmed(pattern);
    address = MapTrimmed(address);
    if (pattern.empty() || address.empty())
        return refuse("must be NAME=ADDRESS");
    if (!IsHostPattern(pattern))
        return refuse("not a host pattern: \"" + std::string(pattern) + "\"");
    // A name here would be looked up after all, by whom the map was meant to bypass.
    const std::string text(address);
    if (!IsNumericAddress(text))
        return refuse("not an IPv4 or IPv6 address: \"" + text + "\"");
    return TNameMapping{std::string(pattern), BareHost(text)};
}

std::optional<TNameMapping> ParseNameMapping(std::string_view text, std::string* error)
{
    // Patterns never hold '=', addresses neither: the first one splits.
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) {
        if (error != nullptr)
            *error = "mapping \"" + std::string(text) + "\": must be NAME=ADDRESS";
        return std::nullopt;
    }
    return MakeNameMapping(text.substr(0, equals), text.substr(equals + 1), error);
}

void TNameMap::Set(const std::vector<TNameMapping>& mappings)
{
    platform::TLock guard(Lock_);
    Mappings_ = mappings;
}

std::vector<TNameMapping> TNameMap::Mappings() const
{
    platform::TLock guard(Lock_);
    return Mappings_;
}

std::optional<std::string> TNameMap::Lookup(std::string_view host, int port) const
{
    platform::TLock guard(Lock_);
    // The list's order decides: a narrow pattern must stand before a wider one that also matches,
    // or it is never reached.
    for (const TNameMapping& m : Mappings_) {
        if (HostPatternMatches(m.Pattern, host, port))
            return m.Address;
    }
    return std::nullopt;
}

} // namespace engine
