/*
 * Turns the calls of an HTTP control interface into reads and changes of one port mapping, and
 * answers with a status and JSON. TControlApi::Handle picks what to do by path, then by method.
 * The bodies of PUT calls go through the free functions, which throw EBadValue at the first value
 * they cannot use; PutLine, PutRules and PutMap catch it and answer 400 with its text. Rules and
 * name mappings are parsed completely before they are set, while line fields are applied one after
 * another inside a single update of the live line. The JSON answers use the field names that the
 * matching PUT reads.
 */
#include "engine/control/ControlApi.h"

#include "engine/control/ControlIndex.h"
#include "engine/line/LineLimits.h"
#include "engine/line/LineProfiles.h"
#include "engine/line/LineRate.h"
#include "engine/line/LineTrace.h"
#include "engine/record/HarWriter.h"
#include "engine/relay/HostRules.h"
#include "engine/report/ConnectionFigures.h"
#include "platform/Version.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace engine {
namespace {

// A value the API refuses: the answer is 400 with the text.
class EBadValue : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A name missing from these four lists is refused by Change before any field is read. A new field
// therefore needs an entry here, a branch in Change, a line in LineJson and a mention in the
// refusal that names the fields.
constexpr std::string_view LineFields[] = {"profile",
                                           "down",
                                           "up",
                                           "latency_ms",
                                           "jitter_ms",
                                           "offline",
                                           "single_line",
                                           "limit_bytes",
                                           "connect_timeout_ms",
                                           "up_latency_ms",
                                           "down_latency_ms",
                                           "timeout_ms",
                                           "reset_after_bytes",
                                           "up_limit_bytes",
                                           "slow_close_ms"};
// The lossy line's.
constexpr std::string_view LossFields[] = {"loss", "loss_burst", "seed"};
// The recorded lines'.
constexpr std::string_view TraceFields[] = {"down_trace", "up_trace"};
// The name lookups'.
constexpr std::string_view DnsFields[] = {"dns_ms", "dns_ttl_s"};

// Taking the array by reference lets N follow from its length, so lists of different sizes share
// one search. The comparison is exact: "Down" is not "down".
template <std::size_t N>
bool Known(const std::string_view (&fields)[N], std::string_view name)
{
    return std::find(std::begin(fields), std::end(fields), name) != std::end(fields);
}

// Answers a path that exists but was called with the wrong method; an unknown path gets 404 from
// the end of Handle instead.
TControlAnswer NotAllowed(std::string allow)
{
    // The text is built from allow before the next line moves it away; the other way round the
    // message would lose the methods.
    TControlAnswer answer = ControlError(405, "this path takes " + allow);
    answer.Allow = std::move(allow);
    return answer;
}

// The profile whose figures the line has, if any: who set them does not matter.
TJson ProfileOf(const TLineFigures& line)
{
    // Only the two rates and the latency are compared, so a line with a profile's figures keeps
    // its name even when jitter, loss or a byte limit was added.
    if (const auto p = ProfileOfLine(line.BytesPerSecond, line.Conditions.UpBytesPerSecond, line.Conditions.LatencyMs))
        return TJson(p->Name);
    return TJson(nullptr);
}

// A value in a refusal as the command line quotes its text: a string's own text, else its JSON.
std::string TextOf(const TJson& value)
{
    const auto text = value.AsString();
    return text ? std::string(*text) : value.Dump();
}

// A rate may come as text, which ParseRate alone judges, or as a number, which must pass
// CheckRate. Both ways end in EBadValue with the field's name in the text.
std::int32_t RateOf(std::string_view name, const TJson& value)
{
    if (const auto text = value.AsString()) {
        const auto rate = ParseRate(*text);
        if (!rate)
            throw EBadValue(NotARateText(name, *text));
        return *rate;
    }
    const auto number = value.AsInt64();
    if (!number)
        throw EBadValue(NotARateText(name, TextOf(value)));
    // The check has to see the 64-bit number before the cast below narrows it: unchecked,
    // 4294967297 would come out as 1.
    if (const std::string refused = CheckRate(name, *number); !refused.empty())
        throw EBadValue(refused);
    return static_cast<std::int32_t>(*number);
}

// Serves the latency, jitter, slow close and name lookup fields. A value that is no whole number
// and one that CheckDelay turns down get different texts, so the caller can tell a wrong type from
// a wrong size.
std::int32_t DelayOf(std::string_view name, const TJson& value)
{
    const auto number = value.AsInt64();
    if (!number)
        throw EBadValue(NotADelayText(name, TextOf(value)));
    if (const std::string refused = CheckDelay(name, *number); !refused.empty())
        throw EBadValue(refused);
    return static_cast<std::int32_t>(*number);
}

// The result stays 64 bits wide, unlike rates and delays, so a byte limit may exceed what an int32
// holds as far as CheckLimitBytes lets it.
std::int64_t BytesOf(std::string_view name, const TJson& value)
{
    const auto bytes = value.AsInt64();
    if (!bytes)
        throw EBadValue(NotAWholeNumberText(name, TextOf(value)));
    if (const std::string refused = CheckLimitBytes(name, *bytes); !refused.empty())
        throw EBadValue(refused);
    return *bytes;
}

// true is today's offline, which holds the bytes; "refuse" is airplane mode.
void OfflineOf(const TJson& value, TLineConditions& c)
{
    const auto text = value.AsString();
    // Both flags are written in each accepted case, so nothing is left over from an earlier
    // setting: true sent after "refuse" gives Offline with OfflineRefuses cleared, which is
    // holding again.
    if (const auto flag = value.AsBool()) {
        c.Offline = *flag;
        // text is an empty optional when the value is no string; it then compares unequal to both
        // words, and the value falls through to the refusal.
        c.OfflineRefuses = false;
    } else if (text == "hold" || text == "refuse") {
        c.Offline = true;
        c.OfflineRefuses = text == "refuse";
    } else {
        throw EBadValue("offline: must be false, true or \"hold\" (the bytes wait), or \"refuse\" (connections are "
                        "reset)");
    }
}

// The range rule comes in as a function, so loss and loss_burst share the type check and the
// throwing but keep limits of their own.
double DecimalOf(std::string_view name, const TJson& value, std::string (*check)(std::string_view, double))
{
    const auto number = value.AsDouble();
    if (!number)
        throw EBadValue(NotANumberText(name, TextOf(value)));
    if (const std::string refused = check(name, *number); !refused.empty())
        throw EBadValue(refused);
    return *number;
}

// Only a JSON boolean will do; the message names the field because the caller may have sent
// several.
bool FlagOf(std::string_view name, const TJson& value)
{
    const auto flag = value.AsBool();
    if (!flag)
        throw EBadValue(std::string(name) + ": must be true or false");
    return *flag;
}

// Joins the names in the table's order with a comma before each but the first, so the refusal of
// an unknown profile stays in step with LineProfiles.
std::string ProfileNames()
{
    std::string names;
    for (const TLineProfile& p : LineProfiles)
        names += (names.empty() ? "" : ", ") + std::string(p.Name);
    return names;
}

// The body's fields on top of the settings in force: a profile first, then the others over it.
void Change(TLineFigures& line, const TJson& body)
{
    if (!body.IsObject())
        throw EBadValue("the body must be a JSON object with the fields to change");
    // All names are checked before the first value is applied. A body such as {"down": 1000,
    // "latencyms": 5} is refused for its second name with the down rate still untouched.
    for (const auto& [name, value] : body.Members()) {
        if (!Known(LineFields, name) && !Known(LossFields, name) && !Known(TraceFields, name) &&
            !Known(DnsFields, name))
            throw EBadValue("unknown field \"" + name +
                            "\"; the fields are profile, down, up, latency_ms, up_latency_ms, down_latency_ms, "
                            "jitter_ms, offline, single_line, limit_bytes, reset_after_bytes, up_limit_bytes, "
                            "timeout_ms, slow_close_ms, connect_timeout_ms, loss, loss_burst, seed, down_trace, "
                            "up_trace, dns_ms, dns_ttl_s");
    }
    TLineConditions& c = line.Conditions;
    // A null profile is skipped, not refused: LineJson writes null when the figures match no
    // profile, and such an answer may be sent back as a body.
    if (const TJson* profile = body.Find("profile"); profile != nullptr && !profile->IsNull()) {
        const auto name = profile->AsString();
        const auto found = name ? FindLineProfile(*name) : std::nullopt;
        if (!found)
            throw EBadValue("profile: unknown profile " + profile->Dump() + "; the profiles are " + ProfileNames());
        // A profile sets these three figures only; jitter, loss, limits and the rest stay as they
        // were. With a profile and "latency_ms": 300 in one body, the rates come from the profile
        // and the latency ends at 300, wherever the two fields stand in the JSON.
        line.BytesPerSecond = found->DownBytesPerSecond;
        c.UpBytesPerSecond = found->UpBytesPerSecond;
        c.LatencyMs = found->LatencyMs;
    }
    // Here and below, a field that is absent from the body keeps its value in force.
    if (const TJson* down = body.Find("down"))
        line.BytesPerSecond = RateOf("down", *down);
    if (const TJson* up = body.Find("up")) {
        // No upload rate is a state of its own and not a rate of 0: TPacing::OneLine reads the
        // empty optional as both directions booking on one budget. LineJson shows it as null.
        if (up->IsNull() || up->AsString() == "same")
            c.UpBytesPerSecond.reset();
        else
            c.UpBytesPerSecond = RateOf("up", *up);
    }
    if (const TJson* latency = body.Find("latency_ms"))
        c.LatencyMs = DelayOf("latency_ms", *latency);
    if (const TJson* jitter = body.Find("jitter_ms"))
        c.JitterMs = DelayOf("jitter_ms", *jitter);
    if (const TJson* offline = body.Find("offline"))
        OfflineOf(*offline, c);
    if (const TJson* latency = body.Find("up_latency_ms"))
        c.UpLatencyMs = DelayOf("up_latency_ms", *latency);
    if (const TJson* latency = body.Find("down_latency_ms"))
        c.DownLatencyMs = DelayOf("down_latency_ms", *latency);
    if (const TJson* slow = body.Find("slow_close_ms"))
        c.SlowCloseMs = DelayOf("slow_close_ms", *slow);
    if (const TJson* bytes = body.Find("reset_after_bytes"))
        c.ResetAfterBytes = BytesOf("reset_after_bytes", *bytes);
    if (const TJson* bytes = body.Find("up_limit_bytes"))
        c.UpLimitBytes = BytesOf("up_limit_bytes", *bytes);
    if (const TJson* timeout = body.Find("timeout_ms")) {
        // Null removes the timeout. A number, 0 included, goes to CheckTimeout, so null is the way
        // to have none at all.
        if (timeout->IsNull()) {
            c.TimeoutMs.reset();
        } else {
            const auto ms = timeout->AsInt64();
            if (!ms)
                throw EBadValue(NotADelayText("timeout_ms", TextOf(*timeout)));
            if (const std::string refused = CheckTimeout("timeout_ms", *ms); !refused.empty())
                throw EBadValue(refused);
            c.TimeoutMs = static_cast<std::int32_t>(*ms);
        }
    }
    if (const TJson* single = body.Find("single_line"))
        line.SingleLine = FlagOf("single_line", *single);
    if (const TJson* limit = body.Find("limit_bytes"))
        c.LimitBytes = BytesOf("limit_bytes", *limit);
    // This timeout is a plain number without an unset state, so there is no null branch as
    // timeout_ms has, and its range comes from a check of its own.
    if (const TJson* timeout = body.Find("connect_timeout_ms")) {
        const auto ms = timeout->AsInt64();
        if (!ms)
            throw EBadValue(NotADelayText("connect_timeout_ms", TextOf(*timeout)));
        if (const std::string refused = CheckConnectTimeout("connect_timeout_ms", *ms); !refused.empty())
            throw EBadValue(refused);
        c.ConnectTimeoutMs = static_cast<std::int32_t>(*ms);
    }
    if (const TJson* loss = body.Find("loss"))
        c.LossPercent = DecimalOf("loss", *loss, CheckLossPercent);
    if (const TJson* burst = body.Find("loss_burst"))
        c.LossBurst = DecimalOf("loss_burst", *burst, CheckLossBurst);
    if (const TJson* seed = body.Find("seed")) {
        // Null goes back to no fixed seed, which LineJson then reports as null.
        if (seed->IsNull()) {
            c.Seed.reset();
        } else {
            const auto number = seed->AsInt64();
            if (!number)
                throw EBadValue(NotAWholeNumberText("seed", TextOf(*seed)));
            // The check comes before the cast to 32 unsigned bits, which would otherwise wrap: -1
            // would become 4294967295 and 4294967296 would become 0.
            if (const std::string refused = CheckSeed("seed", *number); !refused.empty())
                throw EBadValue(refused);
            c.Seed = static_cast<std::uint32_t>(*number);
        }
    }
    if (const TJson* dns = body.Find("dns_ms"))
        c.DnsMs = DelayOf("dns_ms", *dns);
    // Counted in seconds, where the other times in the body are milliseconds, hence a separate
    // check instead of DelayOf.
    if (const TJson* ttl = body.Find("dns_ttl_s")) {
        const auto seconds = ttl->AsInt64();
        if (!seconds)
            throw EBadValue(NotAWholeNumberText("dns_ttl_s", TextOf(*ttl)));
        if (const std::string refused = CheckDnsTtl("dns_ttl_s", *seconds); !refused.empty())
            throw EBadValue(refused);
        c.DnsTtlS = static_cast<std::int32_t>(*seconds);
    }
    // The traces come last, so no trace is loaded for a body that has already failed on another
    // field.
    for (const std::string_view field : TraceFields) {
        const TJson* trace = body.Find(std::string(field));
        if (trace == nullptr)
            continue;
        // A reference to the pointer inside the conditions, so the assignments below change the
        // line itself and not a copy.
        std::shared_ptr<const TLineTrace>& set = field == "down_trace" ? c.DownTrace : c.UpTrace;
        if (trace->IsNull()) {
            set = nullptr;
            continue;
        }
        const auto path = trace->AsString();
        if (!path)
            throw EBadValue(std::string(field) + ": must be the path of a trace file, or null for none");
        std::string error;
        auto loaded = TLineTrace::Load(field, std::string(*path), error);
        // Thrown before set is assigned, so a trace that fails to load does not displace the one
        // already there.
        if (!loaded)
            throw EBadValue(error);
        // Only the pointer is exchanged. Whoever still holds the former trace keeps it alive
        // through its own shared pointer.
        set = std::move(loaded);
    }
}

// One text for three refusals: no body at all, a body that is no list, and an item of the wrong
// shape.
constexpr std::string_view MapShape = R"(the body must be a JSON list of {"pattern": ..., "address": ...})";

// Returns the complete list or throws at the first bad item, so the caller never gets half of one.
// An empty JSON list is valid and gives no mappings.
std::vector<TNameMapping> MappingsOf(const TJson& body)
{
    if (!body.IsArray())
        throw EBadValue(std::string(MapShape));
    std::vector<TNameMapping> mappings;
    for (const TJson& item : body.Items()) {
        const TJson* pattern = item.Find("pattern");
        const TJson* address = item.Find("address");
        // The null tests must stay in front, since the later ones dereference. Size 2 with both
        // names found rules out further fields, and the string tests are what allow AsString to be
        // dereferenced below.
        if (pattern == nullptr || address == nullptr || item.Size() != 2 || !pattern->IsString() ||
            !address->IsString())
            throw EBadValue(std::string(MapShape));
        std::string error;
        // The shape is right by now; whether pattern and address make a usable mapping is decided
        // here, and error carries the reason to the caller.
        const auto mapping = MakeNameMapping(*pattern->AsString(), *address->AsString(), &error);
        if (!mapping)
            throw EBadValue(error);
        mappings.push_back(*mapping);
    }
    return mappings;
}

// Keeps the order of the vector and writes just the two fields that MappingsOf insists on.
TJson MapJson(const std::vector<TNameMapping>& mappings)
{
    TJson list = TJson::Array();
    for (const TNameMapping& m : mappings)
        list.Push(TJson::Object({{"pattern", m.Pattern}, {"address", m.Address}}));
    return list;
}

constexpr std::string_view RulesShape = R"(the body must be a JSON list of {"pattern": ..., "action": ...})";

// Every rule of the body, or EBadValue for the first that cannot be used: a PUT changes all or nothing.
std::vector<THostRule> RulesOf(const TJson& body)
{
    if (!body.IsArray())
        throw EBadValue(std::string(RulesShape));
    std::vector<THostRule> rules;
    for (const TJson& item : body.Items()) {
        const TJson* pattern = item.Find("pattern");
        const TJson* action = item.Find("action");
        // The same strict shape as for name mappings: {"pattern": ..., "action": ..., "note": ...}
        // is refused for its third field rather than having it ignored.
        if (pattern == nullptr || action == nullptr || item.Size() != 2 || !pattern->IsString() || !action->IsString())
            throw EBadValue(std::string(RulesShape));
        std::string error;
        const auto rule = MakeHostRule(*pattern->AsString(), *action->AsString(), &error);
        if (!rule)
            throw EBadValue(error);
        rules.push_back(*rule);
    }
    return rules;
}

// Written in the shape RulesOf takes, with the rules in their given order.
TJson RulesJson(const std::vector<THostRule>& rules)
{
    TJson list = TJson::Array();
    for (const THostRule& rule : rules)
        list.Push(TJson::Object({{"pattern", rule.Pattern}, {"action", rule.Action}}));
    return list;
}

// Rates are reported as whole numbers. llround takes halves away from zero, so 1499.5 is shown as
// 1500, where a bare cast would give 1499.
std::int64_t Rounded(double rate)
{
    return static_cast<std::int64_t>(std::llround(rate));
}

} // namespace

// Optional settings that are not set appear as null, which Change reads as unset again, so absence
// and 0 stay distinct in both directions.
TJson TControlApi::LineJson(const TLineFigures& line)
{
    const TLineConditions& c = line.Conditions;
    return TJson::Object({{"profile", ProfileOf(line)},
                          {"down", line.BytesPerSecond},
                          {"up", c.UpBytesPerSecond ? TJson(*c.UpBytesPerSecond) : TJson(nullptr)},
                          {"latency_ms", c.LatencyMs},
                          {"jitter_ms", c.JitterMs},
                          {"up_latency_ms", c.UpLatencyMs},
                          {"down_latency_ms", c.DownLatencyMs},
                          // Holding is today's true; refusing has a name of its own.
                          {"offline", c.Refusing() ? TJson("refuse") : TJson(c.Offline)},
                          {"single_line", line.SingleLine},
                          {"limit_bytes", c.LimitBytes},
                          {"reset_after_bytes", c.ResetAfterBytes},
                          {"up_limit_bytes", c.UpLimitBytes},
                          {"timeout_ms", c.TimeoutMs ? TJson(*c.TimeoutMs) : TJson(nullptr)},
                          {"slow_close_ms", c.SlowCloseMs},
                          {"connect_timeout_ms", c.ConnectTimeoutMs},
                          // the lossy line
                          {"loss", c.LossPercent},
                          {"loss_burst", c.LossBurst},
                          {"seed", c.Seed ? TJson(*c.Seed) : TJson(nullptr)},
                          // the recorded lines
                          {"down_trace", c.DownTrace ? TJson(c.DownTrace->Path()) : TJson(nullptr)},
                          {"up_trace", c.UpTrace ? TJson(c.UpTrace->Path()) : TJson(nullptr)},
                          // the name lookups
                          {"dns_ms", c.DnsMs},
                          {"dns_ttl_s", c.DnsTtlS}});
}

// Apart from the connection ids, paths must match exactly, so "/line/" is not "/line" and ends in
// the 404. The path is settled before the method, which is why a known path with a wrong method
// gets 405 with the methods it takes.
TControlAnswer TControlApi::Handle(const TControlCall& call)
{
    const std::string_view path = call.Path;
    const std::string& method = call.Method;
    if (path == "/")
        return method == "GET" ? TControlAnswer{200, ControlIndex(), {}} : NotAllowed("GET");
    if (path == "/line") {
        if (method == "GET")
            return {200, LineJson(Mapping_.LiveLine().Figures()), {}};
        if (method == "PUT")
            return PutLine(call);
        return NotAllowed("GET, PUT");
    }
    if (path == "/line/reset") {
        if (method != "POST")
            return NotAllowed("POST");
        // The starting figures are fetched once and used for both the change and the answer, so
        // the answer shows what this call has set even if someone changes the line right after.
        const TLineFigures start = Mapping_.StartLine();
        Mapping_.LiveLine().Set(start);
        return {200, LineJson(start), {}};
    }
    if (path == "/map") {
        if (method == "GET")
            return Map();
        if (method == "PUT")
            return PutMap(call);
        return NotAllowed("GET, PUT");
    }
    if (path == "/connections")
        return method == "GET" ? Connections() : NotAllowed("GET");
    // Must stay ahead of the prefix test below, which would otherwise take "reset" for a
    // connection id.
    if (path == "/connections/reset") {
        if (method != "POST")
            return NotAllowed("POST");
        return {200, TJson::Object({{"reset", Mapping_.ResetConnections()}}), {}};
    }
    // 13 is the length of "/connections/", so "/connections/42" leaves "42". A bare
    // "/connections/" leaves an empty id, which CloseConnection refuses.
    if (path.starts_with("/connections/"))
        return method == "DELETE" ? CloseConnection(path.substr(13)) : NotAllowed("DELETE");
    if (path == "/stats")
        return method == "GET" ? Stats() : NotAllowed("GET");
    if (path == "/rules") {
        if (method == "GET")
            return Rules();
        if (method == "PUT")
            return PutRules(call);
        return NotAllowed("GET, PUT");
    }
    if (path == "/requests") {
        if (method == "GET")
            return Requests(call);
        if (method == "DELETE") {
            Mapping_.Record().Clear();
            return {200, TJson::Object({{"cleared", true}}), {}};
        }
        return NotAllowed("GET, DELETE");
    }
    if (path == "/har")
        return method == "GET" ? Har() : NotAllowed("GET");
    // The list in this text is kept by hand; a new branch above needs its path added here.
    return ControlError(404, "no such path: " + std::string(path) +
                                 " (the paths are /, /line, /line/reset, /connections, /connections/ID, "
                                 "/connections/reset, /stats, /rules, /map, /requests, /har)");
}

TControlAnswer TControlApi::PutLine(const TControlCall& call)
{
    if (!call.Body)
        return ControlError(400, "the body must be a JSON object with the fields to change");
    try {
        // In one step with what is in force, which the window may change at the same moment.
        const TLineFigures line =
            Mapping_.LiveLine().Update([&](TLineFigures& figures) { Change(figures, *call.Body); });
        // Answers with the figures the update returned and not with a second look at the live
        // line, which another change could have reached in between.
        return {200, LineJson(line), {}};
    } catch (const EBadValue& e) {
        return ControlError(400, e.what());
    }
}

TControlAnswer TControlApi::Rules()
{
    return {200, RulesJson(Mapping_.HostRules().Rules()), {}};
}

TControlAnswer TControlApi::PutRules(const TControlCall& call)
{
    if (!call.Body)
        return ControlError(400, RulesShape);
    try {
        // Parsing finishes before Set is called, so a bad rule leaves the rules in force
        // untouched.
        const std::vector<THostRule> rules = RulesOf(*call.Body);
        Mapping_.HostRules().Set(rules);
        return {200, RulesJson(rules), {}};
    } catch (const EBadValue& e) {
        return ControlError(400, e.what());
    }
}

// Without a query, since stays 0. Otherwise the query must be exactly "since=" and digits;
// "since=5&x=1" is refused because of the "&".
TControlAnswer TControlApi::Requests(const TControlCall& call)
{
    std::uint64_t since = 0;
    if (!call.Query.empty()) {
        constexpr std::string_view Since = "since=";
        const std::string_view query = call.Query;
        const std::string_view digits = query.starts_with(Since) ? query.substr(Since.size()) : std::string_view();
        // Another prefix leaves digits empty, so one test covers both mistakes. Eighteen digits
        // reach at most 999999999999999999, which fits in 64 bits, so stoull cannot throw out of
        // range; digits alone also keep out "-1", which stoull would accept and wrap.
        if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string_view::npos)
            return ControlError(400, "the query is since=N, N the revision of an earlier answer");
        since = std::stoull(std::string(digits));
    }
    // Revision, entries and the other figures of the answer come from this one result, so the
    // revision belongs to exactly these entries and can be sent as the next since.
    const TRequestRecord::TChanges changes = Mapping_.Record().Since(since);
    std::string error;
    // HarJson yields text, so it is parsed back into JSON to take the entries out. A failure here
    // is not the caller's doing, hence 500 and not 400.
    std::optional<TJson> har = TJson::Parse(HarJson(changes.Entries, platform::ProgramVersion()), &error);
    if (!har)
        return ControlError(500, error);
    const TJson* log = har->Find("log");
    // Should the log or its entries be absent, the answer carries an empty list, so its shape
    // stays the same for the client.
    const TJson* entries = log != nullptr ? log->Find("entries") : nullptr;
    return {200,
            TJson::Object({{"revision", changes.Revision},
                           {"dropped", changes.Dropped},
                           {"cleared", changes.Cleared},
                           {"capacity", Mapping_.Record().Capacity()},
                           {"entries", entries != nullptr ? *entries : TJson::Array()}}),
            {}};
}

// Asks from revision 0, as /requests does without a query, but hands out the whole HAR document
// instead of its entries alone.
TControlAnswer TControlApi::Har()
{
    std::string error;
    std::optional<TJson> har =
        TJson::Parse(HarJson(Mapping_.Record().Since(0).Entries, platform::ProgramVersion()), &error);
    if (!har)
        return ControlError(500, error);
    return {200, std::move(*har), {}};
}

TControlAnswer TControlApi::Map()
{
    return {200, MapJson(Mapping_.NameMap().Mappings()), {}};
}

TControlAnswer TControlApi::PutMap(const TControlCall& call)
{
    if (!call.Body)
        return ControlError(400, MapShape);
    try {
        // As with the rules, the list is complete before Set sees it, and the answer is written
        // from that same list.
        const std::vector<TNameMapping> mappings = MappingsOf(*call.Body);
        Mapping_.NameMap().Set(mappings);
        return {200, MapJson(mappings), {}};
    } catch (const EBadValue& e) {
        return ControlError(400, e.what());
    }
}

// With no connections the answer is an empty list and still 200.
TControlAnswer TControlApi::Connections()
{
    TJson list = TJson::Array();
    for (const TConnectionFigures& f : ConnectionFigures(Mapping_)) {
        // opened_ms is the connection's age, not a time of day. requests and rule are null when
        // the figures have none, which keeps no count apart from a count of 0.
        list.Push(
            TJson::Object({{"id", f.Id},
                           {"client", f.Client},
                           {"target", f.Target},
                           {"received", f.Received},
                           {"sent", f.Sent},
                           {"down_rate", Rounded(f.DownRate)},
                           {"up_rate", Rounded(f.UpRate)},
                           {"opened_ms", f.AgeMs},
                           {"requests", f.Requests ? TJson(*f.Requests) : TJson(nullptr)},
                           {"rule", f.Rule ? TJson::Object({{"pattern", f.Rule->Pattern}, {"action", f.Rule->Action}})
                                           : TJson(nullptr)}}));
    }
    return {200, std::move(list), {}};
}

// The id is a view into the path without a terminating zero, so it is read with from_chars, which
// takes explicit bounds and reports errors without throwing.
TControlAnswer TControlApi::CloseConnection(std::string_view id)
{
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), number);
    // The whole id must be consumed: "12x" stops at the x and is refused, as are a sign, an empty
    // id and a number too large for 64 bits. To the caller these are connections that do not
    // exist, so 404.
    if (error != std::errc() || end != id.data() + id.size() || id.empty())
        return ControlError(404, "no connection " + std::string(id));
    // The id was a proper number but nothing could be closed under it, for instance because the
    // connection has already ended; the text says so in its own words.
    if (!Mapping_.CloseConnection(number))
        return ControlError(404, "no connection " + std::string(id) + " is open");
    // Returns the parsed number and not the text, so an id written "007" is confirmed as 7.
    return {200, TJson::Object({{"closed", number}}), {}};
}

TControlAnswer TControlApi::Stats()
{
    // The totals, the open count and the rates come from one call; the active flag is read
    // separately just after, so it may reflect a slightly later moment.
    const TRelayFigures f = RelayFigures(Mapping_);
    return {200,
            TJson::Object({{"active", Mapping_.Relay().Active()},
                           {"received", f.Totals.Received},
                           {"sent", f.Totals.Sent},
                           {"connections_opened", f.Totals.Opened},
                           {"connections_open", f.Open},
                           {"down_rate", Rounded(f.DownRate)},
                           {"up_rate", Rounded(f.UpRate)}}),
            {}};
}

} // namespace engine
