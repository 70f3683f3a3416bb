/*
 * Holds the table of line speeds on offer, each a caption with its rate in bytes per second, and
 * declares the lookup by caption. The serial rates are the caption's bits divided by 8 and
 * rounded, so 110 bps is 13.75 and becomes 14. The other limited rates count in 1024s: 64 × 1024 /
 * 8 is 8192.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace engine {

struct TSpeedPreset {
    // Also the lookup key, so rewording a caption makes searches for the old wording fail. The
    // view does not own its text; the table's literals last for the whole run.
    std::string_view Caption;
    std::int32_t BytesPerSecond; // 0: no limit
};

// The line speeds offered, slowest first; the captions are not translated.
inline constexpr std::array<TSpeedPreset, 28> SpeedPresets = {{
    {"Serial (75bps)", 9},
    {"Serial (110bps)", 14},
    {"Serial (134bps)", 17},
    {"Serial (150bps)", 19},
    {"Serial (300bps)", 38},
    {"Serial (600bps)", 75},
    {"Serial (1200bps)", 150},
    {"Serial (1800bps)", 225},
    {"Serial (2400bps)", 300},
    {"Serial (4800bps)", 600},
    {"Serial (7200bps)", 900},
    {"Serial (9600bps)", 1200},
    {"Serial (14400bps)", 1800},
    {"Serial (19200bps)", 2400},
    {"Serial (38400bps)", 4800},
    {"Modem (56k)", 7168},
    {"Serial (57600bps)", 7200},
    {"1 Channel ISDN (64kb/s)", 8192},
    {"Serial (115200bps)", 14400},
    {"Serial (128000bps)", 16000},
    {"2 Channel ISDN (128kb/s)", 16384},
    {"Broadband 256kb/s", 32768},
    {"Broadband 512kb/s", 65536},
    {"Broadband 1024kb/s", 131072},
    {"Broadband 2048kb/s", 262144},
    {"LAN (10Mb/s)", 1310720},
    {"LAN (100Mb/s)", 13107200},
    {"<Fullspeed>", 0},
}};

// The preset with exactly this caption.
std::optional<TSpeedPreset> FindSpeedPreset(std::string_view caption);

} // namespace engine
