/*
 * Turns command-line options into the line settings of a relay and turns such settings back into
 * text. ParseLineOption handles one option per call: its value goes through a parsing helper, then
 * mostly through a check of the engine, and is stored in the caller's options. Bad input leaves as
 * an EUsageError from whichever step refuses it. No state is kept between calls, so options take
 * effect in the order given and a later one overrides an earlier one. The text functions only read
 * what they are given.
 */
#include "app/LineOptions.h"

#include "app/RelayOptions.h"
#include "engine/line/LineLimits.h"
#include "engine/line/LineProfiles.h"
#include "engine/line/LineRate.h"
#include "engine/line/LineTrace.h"

#include <charconv>

namespace app {
namespace {

// A whole number of type T, or the words notNumber gives for the option.
template <class T>
T ParseInteger(const std::string& option, const std::string& text,
               std::string (*notNumber)(std::string_view, std::string_view))
{
    // from_chars ignores the locale and accepts neither leading spaces nor a plus sign.
    T value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Both tests are needed: ec reports text without digits and numbers too large for T, while ptr
    // catches leftovers. "12ms" parses as 12 without an error but stops at the m, so it is
    // refused.
    if (ec != std::errc() || ptr != end)
        throw EUsageError(notNumber(option, text));
    return value;
}

// The engine's checks return the reason for a refusal, or an empty string when the value is
// accepted.
void Refuse(const std::string& refused)
{
    if (!refused.empty())
        throw EUsageError(refused);
}

// A number beyond the range of int already fails in ParseInteger, with the same words as text that
// is no number; CheckDelay sees only what fits.
int ParseDelay(const std::string& option, const std::string& text)
{
    const int value = ParseInteger<int>(option, text, engine::NotADelayText);
    Refuse(engine::CheckDelay(option, value));
    return value;
}

// Read as 64 bits, so byte counts above 2 GB can be given.
std::int64_t ParseBytes(const std::string& option, const std::string& text)
{
    const auto bytes = ParseInteger<std::int64_t>(option, text, engine::NotAWholeNumberText);
    Refuse(engine::CheckLimitBytes(option, bytes));
    return bytes;
}

// Parsed wider than it is stored, so that 3000000000 reaches CheckTimeout as itself instead of
// failing as unreadable. The narrowing comes after the check and relies on its upper bound.
std::int32_t ParseTimeout(const std::string& option, const std::string& text)
{
    const auto ms = ParseInteger<std::int64_t>(option, text, engine::NotADelayText);
    Refuse(engine::CheckTimeout(option, ms));
    return static_cast<std::int32_t>(ms);
}

std::int32_t ParseRateOption(const std::string& option, const std::string& text)
{
    const auto rate = engine::ParseRate(text);
    if (!rate)
        throw EUsageError(engine::NotARateText(option, text));
    return *rate;
}

// Gives the shortest text that reads back as the same double: 2.5 becomes "2.5" and 3.0 becomes
// "3", where std::to_string would pad with zeros. 32 characters hold any double in this form.
// to_chars writes no terminating zero, hence the string built from two pointers.
std::string DecimalText(double value)
{
    char text[32];
    const auto [end, ec] = std::to_chars(std::begin(text), std::end(text), value);
    return ec == std::errc() ? std::string(text, end) : std::string();
}

// Rates below 1 stand for no limit, so they get a word instead of a number.
std::string RateWithBytes(std::int32_t bytesPerSecond)
{
    if (bytesPerSecond < 1)
        return "unlimited";
    return std::to_string(bytesPerSecond) + " bytes/s (" + engine::RateText(bytesPerSecond) + ")";
}

// The range check is passed in, so loss and burst length share the parsing but keep their own
// limits and messages.
double ParseDecimalOption(const std::string& option, std::string_view text,
                          std::string (*check)(std::string_view, double))
{
    const auto value = engine::ParseDecimal(text);
    if (!value)
        throw EUsageError(engine::NotANumberText(option, text));
    Refuse(check(option, *value));
    return *value;
}

} // namespace

// On entry at is the index of the option itself. On true it rests on the last argument used, so
// the caller still has to step past it; on false neither at nor options has changed.
bool ParseLineOption(const std::vector<std::string>& args, std::size_t& at, TRelayOptions& options)
{
    // Stays bound to the option's name after value() has moved at, so messages still name the
    // option.
    const std::string& arg = args[at];
    // Moves at as a side effect, so a branch calls it once and keeps the result if it needs it
    // twice. The explicit return type matters: it hands out the element of args itself, not a
    // temporary copy, which the references and the string_view below depend on.
    const auto value = [&]() -> const std::string& {
        if (at + 1 >= args.size())
            throw EUsageError(arg + " needs a value");
        return args[++at];
    };
    engine::TEngineSettings& settings = options.Request.Settings;
    if (arg == "--latency") {
        settings.Conditions.LatencyMs = ParseDelay(arg, value());
    } else if (arg == "--jitter") {
        settings.Conditions.JitterMs = ParseDelay(arg, value());
    } else if (arg == "--up-latency") {
        settings.Conditions.UpLatencyMs = ParseDelay(arg, value());
    } else if (arg == "--down-latency") {
        settings.Conditions.DownLatencyMs = ParseDelay(arg, value());
    } else if (arg == "--timeout") {
        settings.Conditions.TimeoutMs = ParseTimeout(arg, value());
    } else if (arg == "--reset-after") {
        settings.Conditions.ResetAfterBytes = ParseBytes(arg, value());
    } else if (arg == "--up-limit") {
        settings.Conditions.UpLimitBytes = ParseBytes(arg, value());
    } else if (arg == "--slow-close") {
        settings.Conditions.SlowCloseMs = ParseDelay(arg, value());
    } else if (arg == "--down") {
        settings.BytesPerSecond = ParseRateOption(arg, value());
        // The caption names a profile, and a rate given by hand no longer belongs to it. With
        // --profile after --down the caption is set again.
        options.SpeedCaption.clear();
    } else if (arg == "--up") {
        const std::string& text = value();
        // An empty optional means that the upload shares the download's line. That differs from
        // "--up 0", which stores a rate and so gives the upload a line of its own without a limit.
        if (text == "same")
            settings.Conditions.UpBytesPerSecond.reset();
        else
            settings.Conditions.UpBytesPerSecond = ParseRateOption(arg, text);
    } else if (arg == "--profile") {
        const std::string& name = value();
        const auto profile = engine::FindLineProfile(name);
        if (!profile)
            throw EUsageError("unknown profile \"" + name + "\"; the profiles are:\n" + ProfileList());
        // Only the two rates, the latency and the caption are replaced; jitter, loss and the rest
        // keep what earlier options set. The upload always gets a rate here, which undoes an
        // earlier "--up same".
        settings.BytesPerSecond = profile->DownBytesPerSecond;
        settings.Conditions.UpBytesPerSecond = profile->UpBytesPerSecond;
        settings.Conditions.LatencyMs = profile->LatencyMs;
        options.SpeedCaption = std::string(profile->Name);
    } else if (arg == "--loss") {
        std::string_view text = value();
        // One percent sign is optional: "2.5%" and "2.5" give the same value. The view is
        // shortened, not the argument.
        if (text.ends_with('%'))
            text.remove_suffix(1);
        settings.Conditions.LossPercent = ParseDecimalOption(arg, text, engine::CheckLossPercent);
    } else if (arg == "--loss-burst") {
        settings.Conditions.LossBurst = ParseDecimalOption(arg, value(), engine::CheckLossBurst);
    } else if (arg == "--seed") {
        // Read as a signed 64-bit number so that negative and oversized seeds reach CheckSeed
        // unchanged, before the cast could wrap them round.
        const auto seed = ParseInteger<std::int64_t>(arg, value(), engine::NotAWholeNumberText);
        Refuse(engine::CheckSeed(arg, seed));
        settings.Conditions.Seed = static_cast<std::uint32_t>(seed);
    } else if (arg == "--down-trace" || arg == "--up-trace") {
        // Load reports failure by an empty result and puts the reason in error. The trace is
        // stored only after that test, so a failed load leaves the earlier setting alone.
        std::string error;
        auto trace = engine::TLineTrace::Load(arg, value(), error);
        if (!trace)
            throw EUsageError(error);
        (arg == "--down-trace" ? settings.Conditions.DownTrace : settings.Conditions.UpTrace) = std::move(trace);
    } else if (arg == "--dns-ms") {
        settings.Conditions.DnsMs = ParseDelay(arg, value());
    } else if (arg == "--dns-ttl") {
        const int seconds = ParseInteger<int>(arg, value(), engine::NotAWholeNumberText);
        Refuse(engine::CheckDnsTtl(arg, seconds));
        settings.Conditions.DnsTtlS = seconds;
    } else if (arg == "--list-profiles") {
        // Only notes the request; printing and exiting are left to the caller.
        options.ListProfiles = true;
    } else {
        return false;
    }
    return true;
}

// The defaults in brackets are plain text, not taken from the engine's constants, so a changed
// default has to be changed here as well.
std::string LineOptionsUsage()
{
    return "  --profile NAME            a line profile, as --list-profiles prints it: sets the\n"
           "                            download and upload rates and the latency; options\n"
           "                            after it override them\n"
           "  --down RATE               the download rate (target to client), or the line's\n"
           "                            rate both ways while no --up is given\n"
           "  --up RATE                 the upload (client to target) at a rate of its own, on a\n"
           "                            line of its own; \"same\" shares the download's line (default)\n"
           "  --latency MS              round-trip time added by the line: each direction\n"
           "                            holds its data for half of it (0)\n"
           "  --jitter MS               each chunk's one-way delay varies by up to half of\n"
           "                            this either way, without reordering (0)\n"
           "  --up-latency MS, --down-latency MS\n"
           "                            one direction's own delay beyond half the latency (0)\n"
           "  --timeout MS              a link that stopped: nothing moves either way, and each\n"
           "                            connection is closed after MS (0: held for ever)\n"
           "  --reset-after BYTES       reset each connection once its client got BYTES (0: never)\n"
           "  --up-limit BYTES          close each connection once BYTES of its client reached the\n"
           "                            target: an upload cut off (0: no limit)\n"
           "  --slow-close MS           a side's close reaches the other side MS later (0)\n"
           "  --loss PERCENT            packets lost each way, as a TCP connection feels it:\n"
           "                            each lost packet arrives late and halves the sender's\n"
           "                            window (0 to 50, decimals allowed; 0)\n"
           "  --loss-burst PACKETS      the mean length of a run of losses (1: each on its own)\n"
           "  --seed N                  every random choice of the line (jitter, losses) from\n"
           "                            N, so that a run repeats exactly\n"
           "  --down-trace FILE         a recorded line in place of the download's rate: one\n"
           "                            millisecond a line, at which one packet of 1500 bytes\n"
           "                            may leave; the trace repeats after its last\n"
           "  --up-trace FILE           the same for the upload\n"
           "  --dns-ms MS               with --proxy, the first connection to each host name\n"
           "                            waits this long for its lookup (0); addresses skip it\n"
           "  --dns-ttl S               a looked-up name is known for this many seconds (60)\n"
           "  --list-profiles           print the profiles, then exit\n"
           "                            RATE: 750kbit, 1.5Mbit, 64KB, 9B, or bytes per second\n"
           "                            (k and M count 1024, as in the presets; 0 is unlimited)\n";
}

// One line per profile: four tab-separated fields with the bare name and numbers, then the same
// figures in brackets for people. ParseLineOption also appends this list to its message about an
// unknown profile.
std::string ProfileList()
{
    std::string text;
    for (const engine::TLineProfile& p : engine::LineProfiles) {
        text += std::string(p.Name) + '\t' + std::to_string(p.DownBytesPerSecond) + '\t' +
                std::to_string(p.UpBytesPerSecond) + '\t' + std::to_string(p.LatencyMs) + "\t(" +
                engine::RateText(p.DownBytesPerSecond) + " down, " + engine::RateText(p.UpBytesPerSecond) + " up, " +
                std::to_string(p.LatencyMs) + " ms round trip)\n";
    }
    return text;
}

// Gives the tail of a sentence that starts with the download rate, which is why it may begin with
// " down". An upload of 8192 and a latency of 100 give " down, 8192 bytes/s (...) up, 100 ms round
// trip". Conditions that are not in effect add nothing, so the result can be empty.
std::string LineConditionsText(const engine::TEngineSettings& settings)
{
    const engine::TLineConditions& c = settings.Conditions;
    std::string text;
    if (c.UpBytesPerSecond)
        text += " down, " + RateWithBytes(*c.UpBytesPerSecond) + " up";
    if (c.LatencyMs > 0)
        text += ", " + std::to_string(c.LatencyMs) + " ms round trip";
    if (c.JitterMs > 0)
        text += ", " + std::to_string(c.JitterMs) + " ms jitter";
    // Both directions are named as soon as one is set: 30 and 0 give "30 ms more up and 0 ms more
    // down".
    if (c.UpLatencyMs > 0 || c.DownLatencyMs > 0)
        text += ", " + std::to_string(c.UpLatencyMs) + " ms more up and " + std::to_string(c.DownLatencyMs) +
                " ms more down";
    // Tests whether a timeout was given, not whether it is above zero: 0 is a setting of its own,
    // a stopped line that holds its connections for ever.
    if (c.TimeoutMs)
        text += *c.TimeoutMs > 0 ? ", stopped and closed after " + std::to_string(*c.TimeoutMs) + " ms"
                                 : ", stopped for ever";
    if (c.ResetAfterBytes > 0)
        text += ", reset after " + std::to_string(c.ResetAfterBytes) + " bytes";
    if (c.UpLimitBytes > 0)
        text += ", uploads cut off after " + std::to_string(c.UpLimitBytes) + " bytes";
    if (c.SlowCloseMs > 0)
        text += ", closes " + std::to_string(c.SlowCloseMs) + " ms late";
    // Bursts are mentioned only together with a loss, and only above 1, the length at which each
    // loss stands alone. 2.5 and 3 give ", 2.5 % loss in runs of 3".
    if (c.LossPercent > 0) {
        text += ", " + DecimalText(c.LossPercent) + " % loss";
        if (c.LossBurst > 1)
            text += " in runs of " + DecimalText(c.LossBurst);
    }
    // A seed of 0 is shown too, since the test is whether one was given.
    if (c.Seed)
        text += ", seed " + std::to_string(*c.Seed);
    // The time a name stays known matters only when lookups are delayed, so it is shown only with
    // them.
    if (c.DnsMs > 0)
        text += ", " + std::to_string(c.DnsMs) + " ms per name lookup (known for " + std::to_string(c.DnsTtlS) + " s)";
    if (c.DownTrace)
        text += ", download as recorded in " + c.DownTrace->Path();
    if (c.UpTrace)
        text += ", upload as recorded in " + c.UpTrace->Path();
    // Compared with the engine's default instead of zero, so the usual timeout stays out of the
    // text. None of the options parsed above sets it.
    if (c.ConnectTimeoutMs != engine::DefaultConnectTimeoutMs)
        text += ", connects time out after " + std::to_string(c.ConnectTimeoutMs) + " ms";
    return text;
}

} // namespace app
