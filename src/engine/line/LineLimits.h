#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace engine {

// The limits of the line's figures and the words that refuse a value, the
// same wherever a value comes from: the command line names the option
// ("--latency"), the control API the field ("latency_ms"). Each check gives
// an empty text for a value that may be used.

// A round trip or jitter of more than a minute is no line but a mistake.
inline constexpr int MaxDelayMs = 60000;
inline constexpr int MaxPort = 65535;
// A connect time-out below a tenth of a second fails most targets beyond
// this machine (and "30" is more likely meant as seconds); above ten minutes
// the system has long given up the connect by itself.
inline constexpr int MinConnectTimeoutMs = 100;
inline constexpr int MaxConnectTimeoutMs = 600000;

std::string CheckDelay(std::string_view name, std::int64_t milliseconds);
// Bytes per second, 0 for unlimited.
std::string CheckRate(std::string_view name, std::int64_t bytesPerSecond);
std::string CheckLimitBytes(std::string_view name, std::int64_t bytes);
std::string CheckConnectTimeout(std::string_view name, std::int64_t milliseconds);
// How long a stopped link is held before its connections are closed; 0 holds them for ever.
std::string CheckTimeout(std::string_view name, std::int64_t milliseconds);
// A port to connect to (1 to 65535), or with anyPort one to listen on, where 0 picks a free one.
std::string CheckPort(std::string_view name, std::int64_t port, bool anyPort = false);

// Packet loss: at most half the packets (beyond that no TCP connection gets
// anywhere), in runs of a mean length of 1 to 100 packets.
inline constexpr double MaxLossPercent = 50;
inline constexpr double MaxLossBurst = 100;
std::string CheckLossPercent(std::string_view name, double percent);
std::string CheckLossBurst(std::string_view name, double packets);
std::string CheckSeed(std::string_view name, std::int64_t seed);
// A looked-up name is known for at most a day (0: never kept).
inline constexpr int MaxDnsTtlS = 86400;
std::string CheckDnsTtl(std::string_view name, std::int64_t seconds);
// A decimal number ("0.5", "2"); none for anything else.
std::optional<double> ParseDecimal(std::string_view text);

std::string NotARateText(std::string_view name, std::string_view text);
std::string NotADelayText(std::string_view name, std::string_view text);
std::string NotAWholeNumberText(std::string_view name, std::string_view text);
std::string NotANumberText(std::string_view name, std::string_view text);

} // namespace engine
