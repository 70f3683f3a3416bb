/*
 * Checks settings against their limits and words the complaint when one does not fit. The checks
 * return an empty string for an accepted value and otherwise a message that starts with the
 * setting's name. They take wide integers or doubles, so a value can be refused before it is
 * narrowed to the type the line keeps. ParseDecimal reads a number from text, and the last four
 * functions word the complaint for text that is no such value.
 */
#include "engine/line/LineLimits.h"

#include <charconv>
#include <limits>

namespace engine {
namespace {

std::string Named(std::string_view name, const std::string& text)
{
    return std::string(name) + ": " + text;
}

std::string Quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

} // namespace

std::string CheckDelay(std::string_view name, std::int64_t milliseconds)
{
    if (milliseconds >= 0 && milliseconds <= MaxDelayMs)
        return {};
    return Named(name, "must be 0 to " + std::to_string(MaxDelayMs) + " milliseconds");
}

std::string CheckRate(std::string_view name, std::int64_t bytesPerSecond)
{
    // Rates are kept as 32-bit integers in the line's conditions, so 2147483647 is the largest
    // accepted. Negative rates are refused here, although TDelayLine::CapacityFor treats
    // everything below 1 as unlimited.
    constexpr std::int64_t Largest = std::numeric_limits<std::int32_t>::max();
    if (bytesPerSecond >= 0 && bytesPerSecond <= Largest)
        return {};
    return Named(name, "must be 0 (unlimited) to " + std::to_string(Largest) + " bytes per second");
}

std::string CheckLimitBytes(std::string_view name, std::int64_t bytes)
{
    // There is no upper bound to check, since the byte limits are themselves kept in 64 bits.
    return bytes >= 0 ? std::string() : Named(name, "must be 0 (no limit) or more bytes");
}

std::string CheckConnectTimeout(std::string_view name, std::int64_t milliseconds)
{
    if (milliseconds >= MinConnectTimeoutMs && milliseconds <= MaxConnectTimeoutMs)
        return {};
    return Named(name, "must be " + std::to_string(MinConnectTimeoutMs) + " to " + std::to_string(MaxConnectTimeoutMs) +
                           " milliseconds");
}

std::string CheckTimeout(std::string_view name, std::int64_t milliseconds)
{
    // The upper bound is shared with the connect time-out, but 0 is accepted here with a meaning
    // of its own.
    if (milliseconds >= 0 && milliseconds <= MaxConnectTimeoutMs)
        return {};
    return Named(name, "must be 0 (held for ever) to " + std::to_string(MaxConnectTimeoutMs) + " milliseconds");
}

std::string CheckPort(std::string_view name, std::int64_t port, bool anyPort)
{
    // Port 0 passes only where the caller lets the system choose, and the message then names 0 as
    // the lower end.
    const std::int64_t lowest = anyPort ? 0 : 1;
    if (port >= lowest && port <= MaxPort)
        return {};
    return Named(name, "must be a port from " + std::to_string(lowest) + " to " + std::to_string(MaxPort) +
                           (anyPort ? " (0 picks a free one)" : ""));
}

std::string CheckLossPercent(std::string_view name, double percent)
{
    // Written as a test for what is accepted, so that NaN, which fails both comparisons, is
    // refused; testing for below or above the range would let it through.
    if (percent >= 0 && percent <= MaxLossPercent)
        return {};
    // The cast keeps to_string from printing six decimals; a bound with a fraction would lose it
    // in the message.
    return Named(name, "must be 0 to " + std::to_string(static_cast<int>(MaxLossPercent)) + " percent");
}

std::string CheckLossBurst(std::string_view name, double packets)
{
    // The value is the mean length of a run of losses, which cannot be shorter than one packet.
    // NaN is refused here as well.
    if (packets >= 1 && packets <= MaxLossBurst)
        return {};
    return Named(name,
                 "must be 1 (each loss on its own) to " + std::to_string(static_cast<int>(MaxLossBurst)) + " packets");
}

std::string CheckSeed(std::string_view name, std::int64_t seed)
{
    constexpr std::int64_t Largest = std::numeric_limits<std::uint32_t>::max();
    if (seed >= 0 && seed <= Largest)
        return {};
    return Named(name, "must be 0 to " + std::to_string(Largest));
}

std::string CheckDnsTtl(std::string_view name, std::int64_t seconds)
{
    if (seconds >= 0 && seconds <= MaxDnsTtlS)
        return {};
    return Named(name, "must be 0 to " + std::to_string(MaxDnsTtlS) + " seconds");
}

std::optional<double> ParseDecimal(std::string_view text)
{
    double value = 0;
    const char* end = text.data() + text.size();
    // Digits and a point only: no sign, exponent, infinity or "nan".
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string_view::npos)
        return std::nullopt;
    // By itself from_chars would take a leading minus, "inf" and "nan", which is why the
    // characters are screened first. It reads the point as the decimal mark whatever the locale.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    // The whole text must be used up: "1.2.3" stops at the second point and is refused, and so is
    // a lone "." for having no digits.
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

std::string NotARateText(std::string_view name, std::string_view text)
{
    return Named(name, "not a rate: " + Quoted(text) +
                           " (for example 750kbit, 1.5Mbit, 64KB, 9B, or bytes per second; 0 is unlimited)");
}

// Complains about the text itself; a number that was read but lies out of range gets its wording
// from CheckDelay.
std::string NotADelayText(std::string_view name, std::string_view text)
{
    return Named(name, "not a whole number of milliseconds: " + Quoted(text));
}

std::string NotAWholeNumberText(std::string_view name, std::string_view text)
{
    return Named(name, "not a whole number: " + Quoted(text));
}

// Suits text that ParseDecimal refuses, such as "-1" or "1e3".
std::string NotANumberText(std::string_view name, std::string_view text)
{
    return Named(name, "not a number: " + Quoted(text));
}

} // namespace engine
