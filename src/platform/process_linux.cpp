/*
 * Lists, identifies, ends and starts other processes through /proc, process handles and fork with
 * exec. Ending a process tries a process handle first and falls back to signals by number with
 * polling; both paths ask with SIGTERM before they force with SIGKILL. The two starters build
 * their argument vectors before forking, since the child may then make only async-signal-safe
 * calls. One starter detaches its program and learns only whether exec worked, the other collects
 * the program's output within a time limit.
 */
#include "platform/FileDescriptor.h"
#include "platform/Processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <thread>

namespace platform {
namespace {

struct TDirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

std::string ReadExecutableLink(const std::string& link)
{
    // readlink adds no terminating zero and cuts a long path silently, so a full buffer counts as
    // failure: 4095 bytes are accepted, 4096 give an empty string.
    char buffer[4096];
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer)
        return {};
    return std::string(buffer, static_cast<std::size_t>(length));
}

bool IsGone(TProcessId id)
{
    // A process that has ended but is not yet reaped no longer shows its executable.
    return ::kill(static_cast<pid_t>(id), 0) != 0 || ReadExecutableLink("/proc/" + std::to_string(id) + "/exe").empty();
}

// Without process handles (kernels before 5.3) the end is polled.
bool WaitByPolling(TProcessId id, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!IsGone(id)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool EndByPolling(TProcessId id, std::chrono::milliseconds timeout)
{
    // No such process means the goal is reached already; any other refusal, such as missing
    // permission, is a failure.
    if (::kill(static_cast<pid_t>(id), SIGTERM) != 0)
        return errno == ESRCH;
    if (WaitByPolling(id, timeout))
        return true;
    ::kill(static_cast<pid_t>(id), SIGKILL);
    return WaitByPolling(id, std::chrono::milliseconds(1000));
}

// Signals go through a process handle, so a number reused by a new process
// after ours ended is never hit.
bool EndByHandle(const TFileDescriptor& handle, std::chrono::milliseconds timeout)
{
    auto sendSignal = [&handle](int number) {
        return ::syscall(SYS_pidfd_send_signal, handle.Get(), number, nullptr, 0) == 0 || errno == ESRCH;
    };
    auto ended = [&handle](std::chrono::milliseconds wait) {
        // A process handle becomes readable when its process ends, so poll waits without looking
        // at the process number.
        pollfd ready{handle.Get(), POLLIN, 0};
        int result;
        do
            result = ::poll(&ready, 1, static_cast<int>(wait.count()));
        while (result < 0 && errno == EINTR);
        return result > 0;
    };
    if (!sendSignal(SIGTERM))
        return false;
    if (ended(timeout))
        return true;
    sendSignal(SIGKILL);
    return ended(std::chrono::milliseconds(1000));
}

// The parent of the detached program: everything here must be safe after
// fork in a threaded process, so the argument vector is built beforehand.
[[noreturn]] void RunDetachedChild(const char* program, char* const* argv, int reportFd)
{
    ::setsid();
    // The second fork leaves a process that leads no session and so cannot acquire a controlling
    // terminal; its parent exits at once, which lets StartDetached reap it without waiting for the
    // program.
    const pid_t grandchild = ::fork();
    if (grandchild != 0)
        ::_exit(grandchild < 0 ? 1 : 0);
    // The signal mask survives exec, so the new program would otherwise start deaf to signals the
    // calling thread had blocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(program, argv);
    const int error = errno;
    [[maybe_unused]] const ssize_t written = ::write(reportFd, &error, sizeof error);
    ::_exit(127);
}

} // namespace

std::vector<TProcessEntry> RunningProcesses()
{
    std::vector<TProcessEntry> processes;
    const std::unique_ptr<DIR, TDirCloser> proc(::opendir("/proc"));
    if (!proc)
        return processes;
    while (const dirent* entry = ::readdir(proc.get())) {
        char* end = nullptr;
        const long long id = std::strtoll(entry->d_name, &end, 10);
        // Only names that are a positive number throughout are processes: "self" parses to 0, and
        // "12x" stops at the x.
        if (id <= 0 || *end != '\0')
            continue;
        std::string path = ReadExecutableLink(std::string("/proc/") + entry->d_name + "/exe");
        if (!path.empty())
            processes.push_back(TProcessEntry{std::move(path), id});
    }
    return processes;
}

std::string ExecutablePathOf(TProcessId id)
{
    return id > 0 ? ReadExecutableLink("/proc/" + std::to_string(id) + "/exe") : std::string();
}

bool EndProcess(TProcessId id, std::chrono::milliseconds timeout)
{
    const TFileDescriptor handle(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(id), 0)));
    if (handle.Get() >= 0)
        return EndByHandle(handle, timeout);
    if (errno == ESRCH)
        return true;
    return EndByPolling(id, timeout);
}

bool StartDetached(const std::filesystem::path& program, std::string_view parameters)
{
    std::vector<std::string> words = SplitParameters(parameters);
    words.insert(words.begin(), program.string());
    // Pointers are taken only once the list of words is complete, as a later insertion could move
    // the strings they point into.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    int fds[2];
    // Close-on-exec is what makes a successful exec visible: it closes the last write end and the
    // reader sees the end of the pipe.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    TFileDescriptor readEnd(fds[0]);
    TFileDescriptor writeEnd(fds[1]);
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0)
        RunDetachedChild(words.front().c_str(), argv.data(), writeEnd.Get());
    // This process must drop its own write end first, or the read below would never see the end of
    // the pipe.
    writeEnd.Reset();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    // The report pipe closes on a successful exec and carries errno otherwise.
    int error = 0;
    ssize_t got;
    do
        got = ::read(readEnd.Get(), &error, sizeof error);
    while (got < 0 && errno == EINTR);
    return got == 0;
}

std::optional<std::string> RunForAnswer(const std::filesystem::path& program, const std::vector<std::string>& args,
                                        std::chrono::milliseconds timeout)
{
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    TFileDescriptor readEnd(fds[0]);
    TFileDescriptor writeEnd(fds[1]);
    const pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0) {
        ::dup2(writeEnd.Get(), STDOUT_FILENO);
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            ::dup2(devNull, STDIN_FILENO);
            ::dup2(devNull, STDERR_FILENO);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    writeEnd.Reset();
    // The answer is read until the program closes its output or the time runs
    // out; a program that hangs is ended, never waited for without end.
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool ended = false;
    for (;;) {
        // The time left is worked out anew in each round, so interruptions and small pieces of
        // output do not extend the limit.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd wait{readEnd.Get(), POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[256];
        const ssize_t got = ::read(readEnd.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero bytes mean that the output was closed, the one way out of the loop that counts as a
        // complete answer.
        ended = got == 0;
        if (got <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(got));
        // An answer above 65536 bytes leaves the loop with ended still false, so the program is
        // killed and no answer is returned.
        if (answer.size() > 65536)
            break;
    }
    if (!ended)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    // Even a full answer is dropped unless the program exited by itself with status 0.
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return answer;
}

std::filesystem::path ExecutableFolder()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

} // namespace platform
