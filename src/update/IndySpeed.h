#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace update {

// Size, speed and remaining-time texts of a running transfer. Time comes from
// a 32-bit millisecond tick counter that wraps; differences are taken modulo
// 2^32 so a wrap in the middle of a transfer does not disturb the figures.
class TIndySpeed {
public:
    using TTickSource = std::function<std::uint32_t()>;

    TIndySpeed();
    explicit TIndySpeed(TTickSource ticks);

    void StartTiming();
    static std::string FormatSize(std::int64_t bytes);
    // Empty until the transfer has run long enough for a rate to mean something.
    std::string FormatSpeed(std::int64_t done);
    std::string FormatRemainingTime(std::int64_t done, std::int64_t total) const;

private:
    std::int32_t Elapsed() const;

    TTickSource Ticks_;
    std::uint32_t StartTick_ = 0;
    // Where the speed is measured from: the bytes and tick of the last read in
    // the first moments after the first byte.
    bool Sampled_ = false;
    std::uint32_t FirstByteTick_ = 0;
    std::uint32_t BaseTick_ = 0;
    std::int64_t BaseBytes_ = 0;
};

// The system's temporary folder as a full canonical path ending with a separator.
std::string GetTempDir();

// A fresh version-4 UUID as 32 upper-case hex digits, followed by ".tmp".
std::string GetUniqueTempName();

// 32 upper-case hex digits of a fresh random version-4 UUID.
std::string NewGuidHex();

} // namespace update
