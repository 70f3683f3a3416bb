#include "engine/relay/HostRules.h"

#include "engine/line/LineLimits.h"
#include "engine/line/LineProfiles.h"
#include "engine/line/LineRate.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>

namespace engine {
namespace {

// A pattern in the forms that Matches compares.
struct TRulePattern {
    std::string Name; // lower case; a suffix's without its "*."
    bool Suffix = false;
    std::string Address; // binary; empty for a name
    int Port = 0;        // 0: any
};

enum class TRulePatternFault { None, NotAPattern, BadPort };

char RuleLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string RuleLowerText(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), RuleLower);
    return lower;
}

std::string_view RuleTrimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// An IPv4 address written as IPv6 (::ffff:a.b.c.d) comes out as plain IPv4,
// since a connection to either reaches the same host.
std::string RuleIpv6Bytes(const std::string& text)
{
    in6_addr address{};
    if (::inet_pton(AF_INET6, text.c_str(), &address) != 1)
        return {};
    if (IN6_IS_ADDR_V4MAPPED(&address))
        return std::string(reinterpret_cast<const char*>(&address.s6_addr[12]), 4);
    return std::string(reinterpret_cast<const char*>(&address), sizeof address);
}

std::string RuleIpv4Bytes(const std::string& text)
{
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1)
        return {};
    return std::string(reinterpret_cast<const char*>(&address), sizeof address);
}

// The address that a connection to host reaches when host is numeric; empty for a name.
std::string RuleHostBytes(const std::string& host)
{
    if (host.find(':') != std::string::npos)
        return RuleIpv6Bytes(host);
    // The resolver takes the old short and octal forms too ("127.1",
    // "0177.0.0.1"), so a request must not pass a rule by spelling its
    // address that way. inet_aton ignores what follows a blank, hence the check.
    const bool plain = std::all_of(host.begin(), host.end(),
                                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '.'; });
    in_addr address{};
    if (host.empty() || !plain || ::inet_aton(host.c_str(), &address) == 0)
        return {};
    return std::string(reinterpret_cast<const char*>(&address), sizeof address);
}

// Lower-case labels of letters, digits and '-', none empty.
bool IsRuleHostName(std::string_view name)
{
    std::size_t labelStart = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '.') {
            if (i == labelStart)
                return false;
            labelStart = i + 1;
        } else if (!((name[i] >= 'a' && name[i] <= 'z') || (name[i] >= '0' && name[i] <= '9') || name[i] == '-')) {
            return false;
        }
    }
    // "10.0.0" or "10.0.0.300" is a mistyped address: no name ends in a label of digits.
    const std::string_view last = name.substr(labelStart);
    return !last.empty() && !std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
}

TRulePatternFault ParseRulePattern(std::string_view written, TRulePattern& pattern)
{
    const std::string text = RuleLowerText(written);
    const std::string_view view = text;
    std::optional<std::string_view> portText;
    if (view.starts_with('[')) {
        const auto close = view.find(']');
        if (close == std::string_view::npos)
            return TRulePatternFault::NotAPattern;
        pattern.Address = RuleIpv6Bytes(text.substr(1, close - 1));
        if (pattern.Address.empty())
            return TRulePatternFault::NotAPattern;
        const std::string_view rest = view.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return TRulePatternFault::NotAPattern;
            portText = rest.substr(1);
        }
    } else if (std::count(view.begin(), view.end(), ':') > 1) {
        // Bare IPv6 has no port: the last group would read as one.
        pattern.Address = RuleIpv6Bytes(text);
        if (pattern.Address.empty())
            return TRulePatternFault::NotAPattern;
    } else {
        const auto colon = view.find(':');
        std::string_view host = view.substr(0, colon);
        if (colon != std::string_view::npos)
            portText = view.substr(colon + 1);
        if (host.starts_with("*.")) {
            host.remove_prefix(2);
            pattern.Suffix = true;
        } else {
            pattern.Address = RuleIpv4Bytes(std::string(host));
        }
        if (pattern.Address.empty()) {
            if (!IsRuleHostName(host))
                return TRulePatternFault::NotAPattern;
            pattern.Name = host;
        }
    }
    if (portText) {
        // "http://a.com" is a URL, not a name with a bad port.
        const bool word = std::all_of(portText->begin(), portText->end(),
                                      [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
        if (!word)
            return TRulePatternFault::NotAPattern;
        const char* end = portText->data() + portText->size();
        const auto [stop, fault] = std::from_chars(portText->data(), end, pattern.Port);
        if (fault != std::errc() || stop != end || pattern.Port < 1 || pattern.Port > MaxPort)
            return TRulePatternFault::BadPort;
    }
    return TRulePatternFault::None;
}

// Both parts trimmed; written is the rule as its author gave it, for the error.
std::optional<THostRule> RuleOfParts(std::string_view written, std::string_view pattern, std::string_view action,
                                     std::string* error)
{
    const auto refuse = [&](const std::string& why) -> std::optional<THostRule> {
        if (error != nullptr)
            *error = "rule \"" + std::string(written) + "\": " + why;
        return std::nullopt;
    };
    if (pattern.empty() || action.empty())
        return refuse("must be PATTERN=ACTION");
    TRulePattern parts;
    switch (ParseRulePattern(pattern, parts)) {
    case TRulePatternFault::NotAPattern:
        return refuse("not a host pattern: \"" + std::string(pattern) + "\"");
    case TRulePatternFault::BadPort:
        return refuse("port must be 1 to " + std::to_string(MaxPort));
    case TRulePatternFault::None:
        break;
    }
    THostRule rule;
    rule.Pattern = pattern;
    rule.Action = action;
    const std::string keyword = RuleLowerText(action);
    if (keyword == "full") {
        rule.Kind = TRuleAction::Full;
    } else if (keyword == "block") {
        rule.Kind = TRuleAction::Block;
    } else if (keyword == "blackhole") {
        rule.Kind = TRuleAction::Blackhole;
    } else if (const auto profile = FindLineProfile(action)) {
        rule.Kind = TRuleAction::Line;
        rule.DownBytesPerSecond = profile->DownBytesPerSecond;
        rule.UpBytesPerSecond = profile->UpBytesPerSecond;
        rule.LatencyMs = profile->LatencyMs;
    } else if (const auto rate = ParseRate(action)) {
        // Elsewhere 0 means unlimited; here that is what full says, and a rule that slows nothing reads as a mistake.
        if (*rate == 0)
            return refuse("the rate must be more than 0 (use full for no limit)");
        rule.Kind = TRuleAction::Line;
        rule.DownBytesPerSecond = *rate;
    } else {
        return refuse(R"(unknown action ")" + std::string(action) +
                      R"(" (full, block, blackhole, a profile such as "Regular 3G", or a rate such as 64KB))");
    }
    return rule;
}

} // namespace

bool THostRule::Matches(std::string_view host, int port) const
{
    return HostPatternMatches(Pattern, host, port);
}

bool IsHostPattern(std::string_view pattern)
{
    TRulePattern parts;
    return ParseRulePattern(RuleTrimmed(pattern), parts) == TRulePatternFault::None && !RuleTrimmed(pattern).empty();
}

bool HostPatternMatches(std::string_view pattern, std::string_view host, int port)
{
    TRulePattern parts;
    if (ParseRulePattern(pattern, parts) != TRulePatternFault::None)
        return false;
    if (parts.Port != 0 && parts.Port != port)
        return false;
    std::string asked = RuleLowerText(host);
    if (asked.size() >= 2 && asked.front() == '[' && asked.back() == ']')
        asked = asked.substr(1, asked.size() - 2);
    if (!parts.Address.empty())
        return RuleHostBytes(asked) == parts.Address;
    // "example.com." is the same host, written as absolute.
    if (asked.size() > 1 && asked.back() == '.')
        asked.pop_back();
    if (asked == parts.Name)
        return true;
    const std::size_t length = parts.Name.size();
    return parts.Suffix && asked.size() > length && asked.ends_with(parts.Name) &&
           asked[asked.size() - length - 1] == '.';
}

std::optional<THostRule> ParseHostRule(std::string_view text, std::string* error)
{
    // Patterns never hold '=', actions may not either: the first one splits.
    const auto equals = text.find('=');
    if (equals == std::string_view::npos)
        return RuleOfParts(text, {}, {}, error);
    return RuleOfParts(text, RuleTrimmed(text.substr(0, equals)), RuleTrimmed(text.substr(equals + 1)), error);
}

std::optional<THostRule> MakeHostRule(std::string_view pattern, std::string_view action, std::string* error)
{
    const std::string written = std::string(pattern) + "=" + std::string(action);
    return RuleOfParts(written, RuleTrimmed(pattern), RuleTrimmed(action), error);
}

void TLiveRules::Set(const std::vector<THostRule>& rules)
{
    std::vector<std::shared_ptr<TRuleInForce>> inForce;
    inForce.reserve(rules.size());
    for (const THostRule& rule : rules)
        inForce.push_back(std::make_shared<TRuleInForce>(rule));
    platform::TLock guard(Lock_);
    Rules_ = std::move(inForce);
}

std::vector<THostRule> TLiveRules::Rules() const
{
    platform::TLock guard(Lock_);
    std::vector<THostRule> rules;
    rules.reserve(Rules_.size());
    for (const auto& r : Rules_)
        rules.push_back(r->Rule);
    return rules;
}

std::shared_ptr<const TRuleInForce> TLiveRules::Match(std::string_view host, int port) const
{
    platform::TLock guard(Lock_);
    for (const auto& r : Rules_) {
        if (r->Rule.Matches(host, port))
            return r;
    }
    return nullptr;
}

} // namespace engine
