#pragma once

#include <cstddef>
#include <cstdint>

// One millisecond in microseconds, the unit of the clocks and of the line's times.
inline constexpr std::int64_t Ms = 1000;

// The piece a paced line carries at the speeds of the tests: one packet.
inline constexpr std::size_t Packet = 1460;

// Microseconds that bytes take on a line of bytesPerSecond, as the line books them.
inline std::int64_t LineTime(std::size_t bytes, std::int64_t bytesPerSecond)
{
    return static_cast<std::int64_t>(bytes) * 1'000'000 / bytesPerSecond;
}
