#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace engine {

// A named kind of line: its download and upload rates and its round trip.
struct TLineProfile {
    std::string_view Name;
    std::int32_t DownBytesPerSecond;
    std::int32_t UpBytesPerSecond;
    std::int32_t LatencyMs;
};

// Sources of the figures, all given in kbit/s or Mbit/s and turned into bytes
// per second with the 1024 that the speed presets use for "k" and "M":
// - GPRS, Regular 2G, Good 2G, Regular 3G, Good 3G, Regular 4G, DSL and Wi-Fi:
//   the network throttling presets of Chrome's developer tools (chrome-devtools-
//   frontend, NetworkConditionsSelector, as Chrome 50 to 58 shipped them and
//   as Puppeteer and browsertime still name them), which compute
//   kbit × 1024 / 8 bytes per second themselves.
// - Slow 4G: Lighthouse's mobile throttling ("mobileSlow4G": 1.6 Mbit/s down,
//   750 kbit/s up, 150 ms round trip), also the default of PageSpeed Insights.
// - Cable: WebPageTest's connectivity profile "Cable" (5 Mbit/s down, 1 Mbit/s
//   up, 28 ms round trip).
// - Satellite: a geostationary consumer line: the path up to the satellite and
//   down again twice is about 4 × 35,786 km, 480 ms at the speed of light, and
//   measured round trips of such services are about 600 ms (FCC, Measuring
//   Broadband America 2013); 12 Mbit/s down and 3 Mbit/s up as that report's
//   satellite tier advertised.
inline constexpr std::array<TLineProfile, 11> LineProfiles = {{
    {"GPRS", 6400, 2560, 500},
    {"Regular 2G", 32000, 6400, 300},
    {"Good 2G", 57600, 19200, 150},
    {"Regular 3G", 96000, 32000, 100},
    {"Good 3G", 196608, 96000, 40},
    {"Slow 4G", 209715, 96000, 150},
    {"Regular 4G", 524288, 393216, 20},
    {"DSL", 262144, 131072, 5},
    {"Cable", 655360, 131072, 28},
    {"Wi-Fi", 3932160, 1966080, 2},
    {"Satellite", 1572864, 393216, 600},
}};

// The profile of this name, without regard to letter case.
std::optional<TLineProfile> FindLineProfile(std::string_view name);

// The profile whose figures a line has (download, upload and round trip),
// whoever set them; none when they are another line's.
std::optional<TLineProfile> ProfileOfLine(std::int32_t downBytesPerSecond, std::optional<std::int32_t> upBytesPerSecond,
                                          std::int32_t latencyMs);

} // namespace engine
