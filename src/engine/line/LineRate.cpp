/*
 * Turns rate text into whole bytes per second and back. ParseRate splits the text into a number
 * and a unit and multiplies by the factor in the unit table; RateText converts to bits and picks
 * the largest step that the rate reaches. RateText rounds to two decimals, so reading its text
 * back can give a slightly different rate.
 */
#include "engine/line/LineRate.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace engine {
namespace {

struct TUnit {
    std::string_view Name;
    double Bytes;
};

constexpr double Ki = 1024.0;
constexpr double Mi = 1024.0 * 1024.0;
constexpr double Gi = 1024.0 * 1024.0 * 1024.0;

// Names match exactly, letter case included, so "MB" is bytes while "Mbit" and "Mbps" are bits.
// The empty name makes a bare number count as bytes.
constexpr std::array<TUnit, 18> Units = {{
    {"", 1},
    {"B", 1},
    {"KB", Ki},
    {"kB", Ki},
    {"KiB", Ki},
    {"MB", Mi},
    {"MiB", Mi},
    {"GB", Gi},
    {"bit", 1.0 / 8},
    {"bps", 1.0 / 8},
    {"kbit", Ki / 8},
    {"Kbit", Ki / 8},
    {"kbps", Ki / 8},
    {"Mbit", Mi / 8},
    {"mbit", Mi / 8},
    {"Mbps", Mi / 8},
    {"Gbit", Gi / 8},
    {"Gbps", Gi / 8},
}};

std::string Trimmed(double value)
{
    // Two decimals, without trailing zeros.
    std::string text = std::to_string(std::round(value * 100) / 100);
    // to_string writes six decimals: 1.500000 becomes "1.5", while 750.000000 becomes "750." and
    // loses its point below.
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.')
        text.pop_back();
    return text;
}

} // namespace

std::optional<std::int32_t> ParseRate(std::string_view text)
{
    double number = 0;
    const char* end = text.data() + text.size();
    // The fixed format takes no exponent: "1e3" stops after the 1 and leaves "e3", which is no
    // unit and is refused.
    const auto [rest, ec] = std::from_chars(text.data(), end, number, std::chars_format::fixed);
    if (ec != std::errc() || text.empty() || text.front() == '-' || text.front() == '+' || !std::isfinite(number))
        return std::nullopt;
    std::string_view unit(rest, static_cast<std::size_t>(end - rest));
    // "250 kbit/s", as the rates are shown, reads back as well.
    if (unit.starts_with(' ') && unit.size() > 1)
        unit.remove_prefix(1);
    // With the blank and "/s" gone, "72 bit/s" leaves "bit", and 72 / 8 gives 9 bytes per second.
    if (unit.size() >= 2 && unit.substr(unit.size() - 2) == "/s")
        unit.remove_suffix(2);
    for (const TUnit& u : Units) {
        if (u.Name != unit)
            continue;
        const double bytes = std::round(number * u.Bytes);
        // A positive rate that rounds to 0 is refused, because 0 would mean unlimited: 3bit is
        // 0.375 bytes and fails, 4bit is 0.5 and becomes 1.
        if (bytes > std::numeric_limits<std::int32_t>::max() || (bytes < 1 && number > 0))
            return std::nullopt;
        return static_cast<std::int32_t>(bytes);
    }
    return std::nullopt;
}

std::string RateText(std::int32_t bytesPerSecond)
{
    if (bytesPerSecond < 1)
        return "unlimited";
    const double bits = bytesPerSecond * 8.0;
    if (bits >= Mi)
        return Trimmed(bits / Mi) + " Mbit/s";
    if (bits >= Ki)
        return Trimmed(bits / Ki) + " kbit/s";
    return Trimmed(bits) + " bit/s";
}

} // namespace engine
