#include "update/IndySpeed.h"

#include "platform/Clock.h"
#include "platform/TempFolder.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>

namespace update {
namespace {

// The first bytes of an answer have mostly been waiting in buffers and arrive
// at once, in one read or a few; counted as if they had just been sent, they
// would make the first figures many times the real rate. What arrives this
// soon after the first byte is left out of the measurement.
constexpr std::int32_t BurstMs = 50;
// A rate over a shorter span is mostly the chance timing of single reads.
constexpr std::int32_t MinimumSpanMs = 1000;

std::string FormatFixed(float value, const char* unit)
{
    char buffer[64];
    // printf follows LC_NUMERIC, which gives the locale's decimal separator.
    std::snprintf(buffer, sizeof buffer, "%.2f%s", static_cast<double>(value), unit);
    return buffer;
}

std::string TwoDigits(long value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02ld", value);
    return buffer;
}

} // namespace

TIndySpeed::TIndySpeed()
    : TIndySpeed([] { return static_cast<std::uint32_t>(platform::SystemClock().NowMilliseconds()); })
{}

TIndySpeed::TIndySpeed(TTickSource ticks) : Ticks_(std::move(ticks)) {}

void TIndySpeed::StartTiming()
{
    StartTick_ = Ticks_();
    Sampled_ = false;
}

std::int32_t TIndySpeed::Elapsed() const
{
    return static_cast<std::int32_t>(Ticks_() - StartTick_);
}

std::string TIndySpeed::FormatSize(std::int64_t bytes)
{
    const float kb = static_cast<float>(bytes) / 1024.0f;
    if (kb >= 1024.0f)
        return FormatFixed(kb / 1024.0f, " Mb");
    return std::to_string(std::lround(kb)) + " Kb";
}

std::string TIndySpeed::FormatSpeed(std::int64_t done)
{
    if (done <= 0)
        return {};
    const std::uint32_t now = Ticks_();
    if (!Sampled_) {
        Sampled_ = true;
        FirstByteTick_ = now;
    }
    if (static_cast<std::int32_t>(now - FirstByteTick_) <= BurstMs) {
        BaseTick_ = now;
        BaseBytes_ = done;
        return {};
    }
    const auto elapsed = static_cast<std::int32_t>(now - BaseTick_);
    if (elapsed < MinimumSpanMs)
        return {};
    const float rate = static_cast<float>(done - BaseBytes_) / static_cast<float>(elapsed) * 1000.0f / 1024.0f;
    if (rate >= 1024.0f)
        return FormatFixed(rate / 1024.0f, " Mb/s");
    return FormatFixed(rate, " Kb/s");
}

std::string TIndySpeed::FormatRemainingTime(std::int64_t done, std::int64_t total) const
{
    const std::int32_t elapsed = Elapsed();
    // Nothing received or no known total leaves no basis for an estimate.
    if (elapsed <= 1000 || done <= 0 || total <= 0 || done > total)
        return {};
    const float seconds =
        static_cast<float>(total - done) * static_cast<float>(elapsed) / static_cast<float>(done) / 1000.0f;
    // A time of day: whole seconds after rounding to milliseconds, hours wrap at 24.
    const long long whole = std::llround(static_cast<double>(seconds) * 1000.0) / 1000;
    const long secondsOfDay = static_cast<long>(whole % 86400);
    std::string tail = TwoDigits(secondsOfDay / 60 % 60) + ":" + TwoDigits(secondsOfDay % 60);
    if (seconds >= 3600.0f)
        return TwoDigits(secondsOfDay / 3600) + ":" + tail;
    return tail;
}

std::string GetTempDir()
{
    std::string dir = platform::TempFolder().string();
    if (dir.empty() || dir.back() != std::filesystem::path::preferred_separator)
        dir += std::filesystem::path::preferred_separator;
    return dir;
}

std::string NewGuidHex()
{
    std::random_device device;
    std::uniform_int_distribution<int> byte(0, 255);
    unsigned char raw[16];
    for (auto& b : raw)
        b = static_cast<unsigned char>(byte(device));
    raw[6] = static_cast<unsigned char>((raw[6] & 0x0F) | 0x40);
    raw[8] = static_cast<unsigned char>((raw[8] & 0x3F) | 0x80);
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    for (auto b : raw) {
        out += Hex[b >> 4];
        out += Hex[b & 0x0F];
    }
    return out;
}

std::string GetUniqueTempName()
{
    return NewGuidHex() + ".tmp";
}

} // namespace update
