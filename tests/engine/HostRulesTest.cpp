// The proxy's host rules: what a pattern matches, what an action sets, the
// words that refuse a rule, and which rule a request gets.
#include "engine/relay/HostRules.h"

#include <gtest/gtest.h>

using namespace engine;

namespace {

// A rule that does not parse fails the test with the parser's own words, but a default rule is
// returned, so a caller going through a table gets to its other rows.
THostRule RuleOf(const std::string& text)
{
    std::string error;
    const std::optional<THostRule> rule = ParseHostRule(text, &error);
    EXPECT_TRUE(rule) << text << ": " << error;
    return rule.value_or(THostRule());
}

} // namespace

// A pattern without a port matches on any port. The star covers the domain itself and names of any
// depth below it, but only at a dot, so badexample.com stays outside *.example.com.
TEST(HostRulesTest, PatternsMatchTheirHostsAndPortsInAnySpelling)
{
    struct TCase {
        const char* Pattern;
        const char* Host;
        int Port;
        bool Matches;
    };
    const TCase cases[] = {
        {"example.com", "example.com", 80, true},
        {"example.com", "EXAMPLE.Com", 443, true},
        {"Example.COM", "example.com", 80, true},
        {"example.com", "example.com.", 80, true}, // the same name, written as absolute
        {"example.com", "www.example.com", 80, false},
        {"example.com", "example.co", 80, false},
        {"*.example.com", "example.com", 80, true},
        {"*.example.com", "a.b.example.com", 80, true},
        {"*.Example.com", "CDN.example.COM", 80, true},
        {"*.example.com", "badexample.com", 80, false},
        {"*.example.com", "example.com.evil.net", 80, false},
        {"*.example.com", "com", 80, false},
        {"example.com:8443", "example.com", 8443, true},
        {"example.com:8443", "example.com", 443, false},
        {"*.example.com:443", "cdn.example.com", 443, true},
        {"*.example.com:443", "cdn.example.com", 80, false},
        {"127.0.0.2", "127.0.0.2", 80, true},
        {"127.0.0.2", "127.0.0.20", 80, false},
        {"127.0.0.2", "127.2", 80, true},              // the resolver's short form reaches it too
        {"127.0.0.2", "0177.0.0.2", 80, true},         // and its octal one
        {"127.0.0.2", "[::ffff:127.0.0.2]", 80, true}, // IPv4 written as IPv6
        {"127.0.0.2:8080", "127.0.0.2", 8080, true},
        {"127.0.0.2:8080", "127.0.0.2", 8081, false},
        {"[::1]", "::1", 80, true},
        {"[::1]", "[0:0::1]", 80, true},
        {"[::1]", "0:0:0:0:0:0:0:1", 80, true},
        {"[::1]", "::2", 80, false},
        {"[::1]", "127.0.0.1", 80, false},
        {"::1", "[::1]", 80, true},
        {"[::1]:8443", "::1", 8443, true},
        {"[::1]:8443", "[::1]", 443, false},
        {"[2001:DB8::1]", "2001:db8:0:0::1", 80, true},
        {"localhost", "127.0.0.1", 80, false}, // a name is not looked up
        {"127.0.0.1", "localhost", 80, false},
    };
    for (const TCase& c : cases) {
        // The action plays no part in matching; full is there only to complete the rule.
        const THostRule rule = RuleOf(std::string(c.Pattern) + "=full");
        EXPECT_EQ(rule.Matches(c.Host, c.Port), c.Matches) << c.Pattern << " against " << c.Host << ':' << c.Port;
    }
}

TEST(HostRulesTest, ActionsGiveTheirKindAndLine)
{
    struct TCase {
        const char* Action;
        TRuleAction Kind;
        std::int32_t Down;
        // Unset when the action names no upload rate, which is not the same as a rate of 0.
        std::optional<std::int32_t> Up;
        std::int32_t LatencyMs;
    };
    // Profile figures are bytes per second: GPRS has 6400 * 8 / 1024 = 50 kbit/s down and 2560 * 8
    // / 1024 = 20 kbit/s up. Only a profile brings an upload rate and a latency; a bare rate sets
    // the download alone.
    const TCase cases[] = {
        {"full", TRuleAction::Full, 0, std::nullopt, 0},
        {"FULL", TRuleAction::Full, 0, std::nullopt, 0},
        {"block", TRuleAction::Block, 0, std::nullopt, 0},
        {"BlackHole", TRuleAction::Blackhole, 0, std::nullopt, 0},
        {"GPRS", TRuleAction::Line, 6400, 2560, 500},
        {"regular 3g", TRuleAction::Line, 96000, 32000, 100},
        {"64KB", TRuleAction::Line, 65536, std::nullopt, 0}, // a rate: no upload of its own, no latency
        {"1.5Mbit", TRuleAction::Line, 196608, std::nullopt, 0},
    };
    for (const TCase& c : cases) {
        const THostRule rule = RuleOf(std::string("example.com=") + c.Action);
        EXPECT_EQ(rule.Kind, c.Kind) << c.Action;
        EXPECT_EQ(rule.DownBytesPerSecond, c.Down) << c.Action;
        EXPECT_EQ(rule.UpBytesPerSecond, c.Up) << c.Action;
        EXPECT_EQ(rule.LatencyMs, c.LatencyMs) << c.Action;
    }
    // Kept as written (blanks around the parts aside), so that the rules read back as they were given.
    const THostRule rule = RuleOf(" *.Example.com = Regular 3G ");
    // Only the outer blanks go: the case of both parts and the blank inside the profile name stay,
    // although matching and lookup ignore case.
    EXPECT_EQ(rule.Pattern, "*.Example.com");
    EXPECT_EQ(rule.Action, "Regular 3G");
    EXPECT_EQ(rule.Text(), "*.Example.com=Regular 3G");
    // The text form must parse back to an equal rule, or rules that are stored as text would
    // change when read again. The error pointer may be null when the words are not wanted.
    EXPECT_EQ(ParseHostRule(rule.Text(), nullptr), rule);
}

TEST(HostRulesTest, BadRulesAreRefusedNamingTheRule)
{
    struct TCase {
        const char* Text;
        const char* Says;
    };
    // The text is split at the first '=', so a.com=full=1 has the action full=1. The message
    // quotes the rule as it was given, blanks included. A pattern is stricter than a requested
    // host: 10.0.0 is refused here, while the short form 127.2 is accepted from a request. A rate
    // of 0 has a message of its own, since 0 elsewhere stands for no limit.
    const TCase cases[] = {
        {"x.com", R"(rule "x.com": must be PATTERN=ACTION)"},
        {"=full", R"(rule "=full": must be PATTERN=ACTION)"},
        {"x.com= ", R"(rule "x.com= ": must be PATTERN=ACTION)"},
        {"*.=full", R"(rule "*.=full": not a host pattern: "*.")"},
        {"*=full", R"(rule "*=full": not a host pattern: "*")"},
        {"a.*.com=full", R"(rule "a.*.com=full": not a host pattern: "a.*.com")"},
        {"a..com=full", R"(rule "a..com=full": not a host pattern: "a..com")"},
        {"a_b.com=full", R"(rule "a_b.com=full": not a host pattern: "a_b.com")"},
        {"http://a.com=full", R"(rule "http://a.com=full": not a host pattern: "http://a.com")"},
        {"10.0.0=full", R"(rule "10.0.0=full": not a host pattern: "10.0.0")"}, // an address cut short
        {"10.0.0.256=full", R"(rule "10.0.0.256=full": not a host pattern: "10.0.0.256")"},
        {"[::1=full", R"(rule "[::1=full": not a host pattern: "[::1")"},
        {"[::1]x=full", R"(rule "[::1]x=full": not a host pattern: "[::1]x")"},
        {"[127.0.0.1]=full", R"(rule "[127.0.0.1]=full": not a host pattern: "[127.0.0.1]")"},
        {"1::2::3=full", R"(rule "1::2::3=full": not a host pattern: "1::2::3")"},
        {"a.com:99999=full", R"(rule "a.com:99999=full": port must be 1 to 65535)"},
        {"a.com:0=full", R"(rule "a.com:0=full": port must be 1 to 65535)"},
        {"a.com:=full", R"(rule "a.com:=full": port must be 1 to 65535)"},
        {"a.com:http=full", R"(rule "a.com:http=full": port must be 1 to 65535)"},
        {"[::1]:70000=full", R"(rule "[::1]:70000=full": port must be 1 to 65535)"},
        {"a.com=fast",
         R"(rule "a.com=fast": unknown action "fast" (full, block, blackhole, a profile such as "Regular 3G", or a rate such as 64KB))"},
        {"a.com=64kb", R"(rule "a.com=64kb": unknown action "64kb")"}, // kilobits or kilobytes? neither is guessed
        {"a.com=full=1", R"(rule "a.com=full=1": unknown action "full=1")"},
        {"a.com=0", R"(rule "a.com=0": the rate must be more than 0 (use full for no limit))"},
        {"a.com=0KB", R"(rule "a.com=0KB": the rate must be more than 0 (use full for no limit))"},
    };
    for (const TCase& c : cases) {
        std::string error;
        EXPECT_FALSE(ParseHostRule(c.Text, &error)) << c.Text;
        // Only the beginning is compared, so a row may stop early: the one for 64kb leaves out the
        // list of known actions, which the row for fast spells out.
        EXPECT_TRUE(error.starts_with(c.Says)) << c.Text << ": " << error;
    }
    // Given apart, a pattern with '=' is still no pattern rather than a strange action.
    std::string error;
    // With the two parts given apart nothing is split, so the '=' stays in the pattern and is
    // refused there. Parsed as one text, a=b=full would be the pattern a with the action b=full.
    EXPECT_FALSE(MakeHostRule("a=b", "full", &error));
    EXPECT_EQ(error, R"(rule "a=b=full": not a host pattern: "a=b")");
}

TEST(HostRulesTest, TheFirstMatchingRuleWinsAndAChangeGivesNewLines)
{
    TLiveRules live;
    // Without any rules there is no match, and the null result is how a caller learns that no rule
    // applies.
    EXPECT_EQ(live.Match("example.com", 80), nullptr);
    const std::vector<THostRule> rules = {RuleOf("cdn.example.com=block"), RuleOf("*.example.com=GPRS"),
                                          RuleOf("*.example.com:443=full"), RuleOf("[::1]=blackhole")};
    live.Set(rules);
    EXPECT_EQ(live.Rules(), rules);
    struct TCase {
        const char* Host;
        int Port;
        const char* Action; // nullptr: no rule
    };
    const TCase cases[] = {
        {"cdn.example.com", 443, "block"}, {"www.example.com", 443, "GPRS"}, // the later, narrower rule never gets it
        {"example.com", 80, "GPRS"},       {"0::1", 80, "blackhole"},        {"example.org", 80, nullptr},
    };
    for (const TCase& c : cases) {
        const auto match = live.Match(c.Host, c.Port);
        // Both sides are reduced to whether there is a rule, so one check covers hits and misses,
        // and the match is looked into only when it exists.
        ASSERT_EQ(match != nullptr, c.Action != nullptr) << c.Host;
        if (match) {
            EXPECT_EQ(match->Rule.Action, c.Action) << c.Host;
        }
    }

    // A connection keeps the rule and line it got; the same rules set again have lines of their own.
    const auto held = live.Match("example.com", 80);
    // Setting equal rules is still a change: the matches are built anew and not carried over from
    // the old set.
    live.Set(rules);
    const auto again = live.Match("example.com", 80);
    ASSERT_NE(again, nullptr);
    // Compares the pointers, so equal rules in two different objects pass; the next line compares
    // the contents.
    EXPECT_NE(again, held);
    EXPECT_EQ(held->Rule, again->Rule);
    live.Set({});
    EXPECT_EQ(live.Match("example.com", 80), nullptr);
    // The match taken before both changes still holds its rule, although the live set is now
    // empty. A connection can therefore go on using what it got while the rules change around it.
    EXPECT_EQ(held->Rule.Action, "GPRS");
}
