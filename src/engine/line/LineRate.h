#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace engine {

// A line rate as people write it: "750kbit", "1.5Mbit", "64KB", "9B", or a
// plain number of bytes per second; one blank may stand before the unit and
// "/s" may follow it, so that RateText's texts read back. As in the
// speed presets' captions, "k" and "M" count 1024 and 1048576. Empty when
// the text is no rate, or one that is not a whole number of bytes per second
// from 0 up to the largest 32-bit value once rounded (0 is unlimited).
std::optional<std::int32_t> ParseRate(std::string_view text);

// A rate for people: "750 kbit/s", "1.5 Mbit/s", "72 bit/s" (two decimals at
// most); below 1 "unlimited".
std::string RateText(std::int32_t bytesPerSecond);

} // namespace engine
