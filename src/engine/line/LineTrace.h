#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// A recorded line, in the trace format of the research link emulators: one
// whole number a line, each a millisecond at which one packet of 1500 bytes
// may leave, in order; the trace repeats after its last millisecond. The
// line's rate then follows the trace exactly.
class TLineTrace {
public:
    static constexpr std::size_t PacketBytes = 1500;
    // A file larger than this is no trace but a mistake (a day at 100 Mbit/s is far less).
    static constexpr std::size_t MaxFileBytes = 64 * 1024 * 1024;

    // The trace in path, or none with the words that refuse it (name: the
    // option or field that named it). The file is read as data only: a
    // regular file, at most MaxFileBytes; what it holds is never repeated
    // in the refusal.
    static std::shared_ptr<const TLineTrace> Load(std::string_view name, const std::string& path, std::string& error);
    // The trace of these milliseconds (in order, the last above 0); for tests.
    static std::shared_ptr<const TLineTrace> Of(std::vector<std::int64_t> milliseconds, std::string path = {});

    const std::string& Path() const { return Path_; }
    std::int64_t PeriodMs() const { return Ms_.back(); }
    std::size_t Opportunities() const { return Ms_.size(); }
    // The mean rate over one period, and the highest over any tenth of a second.
    std::int32_t MeanBytesPerSecond() const;
    std::int32_t PeakBytesPerSecond() const { return Peak_; }
    // The time (microseconds since the trace's start) of the first delivery
    // opportunity at or after us, and its number counted over the repeats.
    std::int64_t OpportunityAt(std::int64_t number) const;
    std::int64_t FirstFrom(std::int64_t us) const;

private:
    std::string Path_;
    std::vector<std::int64_t> Ms_;
    std::int32_t Peak_ = 0;
};

// Where one direction is on its trace: the bytes of each piece are carried by
// the delivery opportunities from when it may leave, 1500 bytes each; an
// opportunity with nothing to carry is gone, as a real line's slot is.
class TTraceClock {
public:
    // The time (microseconds of the caller's clock) at which bytes, ready at
    // ready, are through the line. The trace starts at the first booking.
    std::int64_t Book(const TLineTrace& trace, std::int64_t bytes, std::int64_t ready);

private:
    const TLineTrace* Trace_ = nullptr;
    std::int64_t Origin_ = 0;
    std::int64_t Next_ = 0;    // the number of the next opportunity
    std::int64_t Partial_ = 0; // bytes left in the opportunity before it, still to be used at its time
    std::int64_t PartialAt_ = 0;
};

} // namespace engine
