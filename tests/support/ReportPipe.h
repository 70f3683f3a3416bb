/*
 * Creates a FIFO and opens its read end in the constructor, so that a program started later can
 * open it for writing at once. The order is: construct the object, start the program with Path(),
 * then call Read(), which gathers text until the writer has closed its end. On a time-out Read()
 * returns what had arrived by then, which may be nothing or only part of a report.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace testsupport {

// A named pipe that a started program writes its report into; Read waits for
// the writer to finish, up to a time-out, without polling on a timer.
class TReportPipe {
public:
    explicit TReportPipe(std::filesystem::path path) : FPath_(std::move(path))
    {
        if (::mkfifo(FPath_.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo");
        // O_NONBLOCK keeps this open from waiting for a writer, which the test has not started
        // yet.
        FFd_ = ::open(FPath_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~TReportPipe()
    {
        if (FFd_ >= 0)
            ::close(FFd_);
    }
    TReportPipe(const TReportPipe&) = delete;
    TReportPipe& operator=(const TReportPipe&) = delete;

    const std::filesystem::path& Path() const { return FPath_; }

    std::string Read(std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return text;
            pollfd ready{FFd_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = ::read(FFd_, buffer, sizeof buffer);
            // Buffered data is taken first even if the writer has already gone; only a zero read
            // together with POLLHUP ends the report.
            if (n > 0)
                text.append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 && (ready.revents & POLLHUP))
                return text;
        }
    }

private:
    std::filesystem::path FPath_;
    int FFd_ = -1;
};

} // namespace testsupport
