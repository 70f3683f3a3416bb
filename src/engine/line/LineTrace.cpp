/*
 * Turns a text of millisecond stamps into an endlessly repeating schedule of packet slots and
 * books pieces of bytes on it. Load reads the whole file, parses it and hands the stamps to Of,
 * which works out the peak rate once. The finished trace is const and holds no position, so
 * connections can share it while each direction keeps its own place in a TTraceClock. Book finds a
 * slot's number with FirstFrom and its time with OpportunityAt, and its slot number only moves
 * forward until the trace changes.
 */
#include "engine/line/LineTrace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace engine {
namespace {

std::string TraceNamed(std::string_view name, const std::string& text)
{
    return std::string(name) + ": " + text;
}

// Reads a regular file of at most limit bytes, without blocking on anything else.
bool ReadBounded(const std::string& path, std::size_t limit, std::string& bytes, std::string& why)
{
    // O_NONBLOCK matters at the open itself: a FIFO without a writer would otherwise hang here,
    // before its type can be checked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat info {};
    // Asked of the open descriptor, not the path, so the file checked is the one read even if the
    // path is replaced meanwhile.
    bool ok = ::fstat(fd, &info) == 0;
    if (!ok)
        why = std::strerror(errno);
    else if (!S_ISREG(info.st_mode))
        why = "not a regular file";
    else if (static_cast<std::uint64_t>(info.st_size) > limit)
        why = "larger than " + std::to_string(limit / (1024 * 1024)) + " MB";
    ok = ok && why.empty();
    if (ok) {
        // The one byte beyond the limit reveals a file that grew after its size was checked; it
        // also keeps read from being asked for 0 bytes, which would look like the end.
        bytes.resize(limit + 1);
        std::size_t got = 0;
        for (;;) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                why = std::strerror(errno);
                ok = false;
                break;
            }
            if (n == 0)
                break;
            got += static_cast<std::size_t>(n);
            if (got > limit) {
                why = "larger than " + std::to_string(limit / (1024 * 1024)) + " MB";
                ok = false;
                break;
            }
        }
        bytes.resize(got);
    }
    ::close(fd);
    return ok;
}

} // namespace

std::shared_ptr<const TLineTrace> TLineTrace::Load(std::string_view name, const std::string& path, std::string& error)
{
    error.clear();
    const std::string quoted = "\"" + path + "\"";
    if (path.empty()) {
        error = TraceNamed(name, "names no file");
        return nullptr;
    }
    std::string bytes;
    std::string why;
    if (!ReadBounded(path, MaxFileBytes, bytes, why)) {
        error = TraceNamed(name, "cannot read the trace " + quoted + ": " + why);
        return nullptr;
    }
    std::vector<std::int64_t> ms;
    std::size_t line = 0;
    std::size_t at = 0;
    while (at < bytes.size()) {
        // A last line without a newline ends at the end of the bytes; at then lands one past them
        // and the loop stops.
        const std::size_t end = std::min(bytes.find('\n', at), bytes.size());
        std::string_view text(bytes.data() + at, end - at);
        at = end + 1;
        ++line;
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        if (text.empty())
            continue;
        const auto bad = [&](const std::string& what) {
            std::string refusal = "the trace " + quoted;
            refusal += " is malformed: line " + std::to_string(line);
            refusal += " " + what;
            error = TraceNamed(name, refusal);
        };
        // Fifteen digits at most keep a stamp below 10^15, so it still fits 64 bits when turned
        // into microseconds. Signs and blanks are refused too.
        if (text.size() > 15 || text.find_first_not_of("0123456789") != std::string_view::npos) {
            bad("is not a whole number of milliseconds");
            return nullptr;
        }
        std::int64_t value = 0;
        for (const char c : text)
            value = value * 10 + (c - '0');
        // Equal stamps pass: a millisecond listed three times carries three packets.
        if (!ms.empty() && value < ms.back()) {
            bad("goes back in time");
            return nullptr;
        }
        ms.push_back(value);
    }
    // The last stamp is the period, by which MeanBytesPerSecond and FirstFrom divide, so it must
    // not be 0.
    if (ms.empty() || ms.back() < 1) {
        error = TraceNamed(name, "the trace " + quoted + " is malformed: it needs at least one millisecond above 0");
        return nullptr;
    }
    return Of(std::move(ms), path);
}

std::shared_ptr<const TLineTrace> TLineTrace::Of(std::vector<std::int64_t> milliseconds, std::string path)
{
    auto trace = std::make_shared<TLineTrace>();
    trace->Ms_ = std::move(milliseconds);
    trace->Path_ = std::move(path);
    // The most opportunities within 100 ms, over the repeat too.
    const std::vector<std::int64_t>& ms = trace->Ms_;
    const std::int64_t period = ms.back();
    std::size_t most = 0;
    std::size_t from = 0;
    // A sliding window over two periods, so that a burst across the seam counts. With stamps 50
    // and 100 it sees 50, 100, 150, 200; no 100 ms hold more than 2, which gives 2 * 1500 * 10 =
    // 30000 bytes per second.
    for (std::size_t to = 0; to < 2 * ms.size(); ++to) {
        const auto at = [&](std::size_t i) {
            return ms[i % ms.size()] + static_cast<std::int64_t>(i / ms.size()) * period;
        };
        while (at(to) - at(from) >= 100)
            ++from;
        most = std::max(most, to - from + 1);
    }
    trace->Peak_ = static_cast<std::int32_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(most * PacketBytes) * 10, 0x7fffffff));
    return trace;
}

std::int32_t TLineTrace::MeanBytesPerSecond() const
{
    const std::int64_t rate = static_cast<std::int64_t>(Ms_.size() * PacketBytes) * 1000 / PeriodMs();
    // At least 1, because a rate below 1 means unlimited elsewhere.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(rate, 1, 0x7fffffff));
}

std::int64_t TLineTrace::OpportunityAt(std::int64_t number) const
{
    // Numbers run on through the repeats: with stamps 50 and 100, number 2 is the first stamp of
    // the second cycle, at 150 ms.
    const auto count = static_cast<std::int64_t>(Ms_.size());
    const std::int64_t cycle = number / count;
    return (cycle * PeriodMs() + Ms_[static_cast<std::size_t>(number % count)]) * 1000;
}

std::int64_t TLineTrace::FirstFrom(std::int64_t us) const
{
    const auto count = static_cast<std::int64_t>(Ms_.size());
    const std::int64_t periodUs = PeriodMs() * 1000;
    const std::int64_t cycle = std::max<std::int64_t>(us, 0) / periodUs;
    const std::int64_t within = us - cycle * periodUs;
    // The first millisecond of this repeat at or after the time; else the next repeat's first.
    const auto it =
        std::lower_bound(Ms_.begin(), Ms_.end(), within, [](std::int64_t ms, std::int64_t t) { return ms * 1000 < t; });
    return cycle * count + (it - Ms_.begin());
}

std::int64_t TTraceClock::Book(const TLineTrace& trace, std::int64_t bytes, std::int64_t ready)
{
    // Traces are told apart by address, so equal figures loaded anew also start over.
    if (Trace_ != &trace) {
        // A new trace starts from its beginning now.
        Trace_ = &trace;
        Origin_ = ready;
        Next_ = 0;
        Partial_ = 0;
    }
    const std::int64_t since = ready - Origin_;
    std::int64_t through = ready;
    // What is left of an opportunity that carried the end of the last piece
    // goes first, if these bytes were ready by its time.
    if (Partial_ > 0 && PartialAt_ >= since) {
        const std::int64_t used = std::min(Partial_, bytes);
        Partial_ -= used;
        bytes -= used;
        through = Origin_ + PartialAt_;
    } else {
        // The slot left before these bytes were ready, so its spare room is lost.
        Partial_ = 0;
    }
    if (bytes <= 0)
        return through;
    // Skips slots that passed while nothing was ready, but never returns to one already booked.
    Next_ = std::max(Next_, trace.FirstFrom(since));
    const auto packet = static_cast<std::int64_t>(TLineTrace::PacketBytes);
    const std::int64_t needed = (bytes + packet - 1) / packet;
    const std::int64_t last = Next_ + needed - 1;
    Next_ = last + 1;
    PartialAt_ = trace.OpportunityAt(last);
    // With stamps 50 and 100, 1000 bytes ready at 0 leave at 50 ms with 500 spare; 700 more ready
    // at 20 ms fill those, and their last 200 take the slot at 100 ms.
    Partial_ = needed * packet - bytes;
    return Origin_ + PartialAt_;
}

} // namespace engine
