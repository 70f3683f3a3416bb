/*
 * Starts a program through two forks, so that it ends up in a session apart from the caller and is
 * no child of it. StartDetached reaps the short-lived middle process and then reads the pipe, on
 * which either fork or exec failure arrives as an errno value.
 */
#include "platform/ProgramStart.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace platform {
namespace {

class TPipe {
public:
    TPipe()
    {
        // O_CLOEXEC makes a successful exec close the write end by itself, which the reader sees
        // as end of file.
        if (::pipe2(Fds, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("Cannot start a program: ") + std::strerror(errno));
    }
    ~TPipe()
    {
        CloseWrite();
        ::close(Fds[0]);
    }
    TPipe(const TPipe&) = delete;
    TPipe& operator=(const TPipe&) = delete;
    int Read() const { return Fds[0]; }
    int Write() const { return Fds[1]; }
    void CloseWrite()
    {
        if (Fds[1] >= 0)
            ::close(Fds[1]);
        // Marks the end as closed, so that the destructor does not close the number a second time.
        Fds[1] = -1;
    }

private:
    int Fds[2] = { -1, -1 };
};

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void RunDetached(const char* path, char* const argv[], int report)
{
    ::setsid();
    // The middle process exits at once, which leaves the grandchild to be adopted and reaped by
    // the system.
    const pid_t grandchild = ::fork();
    if (grandchild != 0) {
        if (grandchild < 0) {
            const int error = errno;
            [[maybe_unused]] auto written = ::write(report, &error, sizeof error);
        }
        ::_exit(0);
    }
    ::execv(path, argv);
    const int error = errno;
    [[maybe_unused]] auto written = ::write(report, &error, sizeof error);
    ::_exit(127);
}

} // namespace

void StartDetached(const std::string& program)
{
    std::string arg0 = program;
    char* const argv[] = { arg0.data(), nullptr };
    TPipe pipe;
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("Cannot start " + program + ": " + std::strerror(errno));
    if (child == 0)
        RunDetached(program.c_str(), argv, pipe.Write());
    // Must come before the read: while this process held a write end of its own, end of file would
    // never arrive.
    pipe.CloseWrite();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes on a successful exec; an error number arrives otherwise.
    int error = 0;
    ssize_t got = 0;
    do
        got = ::read(pipe.Read(), &error, sizeof error);
    while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof error))
        throw std::runtime_error("Cannot start " + program + ": " + std::strerror(error));
}

} // namespace platform
