#pragma once

#include "engine/line/LineBudget.h"
#include "platform/Mutex.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// What a host rule does with the requests for its hosts.
enum class TRuleAction {
    Full,      // not slowed, no latency
    Line,      // a line of its own: a profile's figures or a rate
    Block,     // refused at once with 502
    Blackhole, // accepted and swallowed; nothing ever comes back
};

// One rule of the proxy mode, "PATTERN=ACTION". The pattern is a host name
// ("cdn.example.com"), a suffix ("*.example.com", which matches example.com
// too), an IPv4 or IPv6 address ("127.0.0.2", "[::1]"), each with an
// optional ":port" (bare IPv6, "::1", has none); letter case does not
// matter, and an address matches however the request spells it. The action is "full", a
// profile's name, a rate ("64KB", "1.5Mbit"), "block" or "blackhole".
struct THostRule {
    std::string Pattern; // as written
    std::string Action;  // as written
    TRuleAction Kind = TRuleAction::Full;
    // With TRuleAction::Line: the rule's line.
    std::int32_t DownBytesPerSecond = 0;
    std::optional<std::int32_t> UpBytesPerSecond; // none: the download's line both ways
    std::int32_t LatencyMs = 0;

    // Whether a request for host (a name or an address, IPv6 with or
    // without brackets) and port is one of this rule's.
    bool Matches(std::string_view host, int port) const;
    std::string Text() const { return Pattern + "=" + Action; }
    bool operator==(const THostRule&) const = default;
};

// Whether pattern is one that a rule may have (THostRule's forms).
bool IsHostPattern(std::string_view pattern);
// Whether a request for host and port matches pattern, as THostRule::Matches.
bool HostPatternMatches(std::string_view pattern, std::string_view host, int port);

// The rule that text writes; none, and error says why naming the rule, for one that cannot be used.
std::optional<THostRule> ParseHostRule(std::string_view text, std::string* error);
// The same for a pattern and an action given apart, as the control API takes them.
std::optional<THostRule> MakeHostRule(std::string_view pattern, std::string_view action, std::string* error);

// A rule in force, with the line that every connection to its hosts shares.
struct TRuleInForce {
    explicit TRuleInForce(THostRule rule) : Rule(std::move(rule)) {}
    const THostRule Rule;
    // Booked by every connection under the rule, whoever holds the rule.
    mutable TLineBudget Down;
    mutable TLineBudget Up;
};

// The proxy's rules, changeable while it runs: each new request looks up
// its host here, first match wins. A connection keeps the rule it got (and
// with it the rule's line) for as long as it uses it; new rules get new lines.
class TLiveRules {
public:
    void Set(const std::vector<THostRule>& rules) EXCLUDES(Lock_);
    std::vector<THostRule> Rules() const EXCLUDES(Lock_);
    // The first rule that matches; none when no rule does.
    std::shared_ptr<const TRuleInForce> Match(std::string_view host, int port) const EXCLUDES(Lock_);

private:
    // A leaf, held for a moment.
    mutable platform::TMutex Lock_;
    std::vector<std::shared_ptr<TRuleInForce>> Rules_ GUARDED_BY(Lock_);
};

} // namespace engine
