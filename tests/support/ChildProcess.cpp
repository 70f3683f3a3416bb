/*
 * Starts programs with their output and errors redirected into two pipes and reads these back by
 * line or as a whole. ReadLine may take more from the pipe than it returns; the surplus stays in
 * Pending_, which the later output calls use up first. Wait reaps the child and clears Pid_, which
 * tells the destructor that nothing is left to kill. Separately, the listening ports of a process
 * are found by matching its open sockets with the system's TCP tables under /proc.
 */
#include "support/ChildProcess.h"

#include "support/Wait.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

// Collects until the end of the stream; a read error also ends it, and what came before is
// returned.
std::string ReadAll(int fd)
{
    std::string data;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return data;
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace

TChildProcess::TChildProcess(const std::string& program, const std::vector<std::string>& args)
{
    int out[2];
    int err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    // The pointers refer to the caller's strings, which outlive the spawn call. The list starts
    // with the program itself and must end with a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const int rc = posix_spawn(&Pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent's copies of the write ends are closed next; while one stayed open, reading would
    // never reach the end of the stream.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    Out_ = out[0];
    Err_ = err[0];
    if (rc != 0)
        throw std::runtime_error("cannot start " + program);
}

TChildProcess::~TChildProcess()
{
    // After Wait the id is -1, which kill would take as every process it may signal, so this check
    // must stay.
    if (Pid_ > 0) {
        ::kill(Pid_, SIGKILL);
        Wait();
    }
    ::close(Out_);
    ::close(Err_);
}

std::string TChildProcess::ReadLine()
{
    for (;;) {
        // With "ab\ncd" pending, "ab" is returned and "cd" is kept for the next call.
        const std::size_t end = Pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = Pending_.substr(0, end);
            Pending_.erase(0, end + 1);
            return line;
        }
        char buffer[512];
        const ssize_t n = ::read(Out_, buffer, sizeof buffer);
        // At the end an unfinished last line is handed out once; later calls find Pending_ empty
        // and return an empty string.
        if (n <= 0) {
            std::string rest;
            rest.swap(Pending_);
            return rest;
        }
        Pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

void TChildProcess::Signal(int signal)
{
    ::kill(Pid_, signal);
}

int TChildProcess::Wait()
{
    int status = 0;
    // Only an interrupted wait is tried again; any other failure would spin for ever.
    pid_t ended = -1;
    do
        ended = ::waitpid(Pid_, &status, 0);
    while (ended < 0 && errno == EINTR);
    Pid_ = -1;
    if (ended < 0)
        return -1;
    // A child ended by SIGKILL (9) gives 137, as a shell would report it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string TChildProcess::RestOfOutput()
{
    std::string rest;
    // Output that ReadLine read ahead comes before what is still in the pipe.
    rest.swap(Pending_);
    return rest + ReadAll(Out_);
}

std::string TChildProcess::Errors()
{
    return ReadAll(Err_);
}

TRunResult RunProgram(const std::string& program, const std::vector<std::string>& args)
{
    TChildProcess child(program, args);
    std::string out = child.RestOfOutput();
    std::string err = child.Errors();
    const int code = child.Wait();
    return {code, std::move(out), std::move(err)};
}

std::vector<int> ListeningPorts(pid_t pid)
{
    // The process's sockets by inode, then the system's tables for the ones in the listening state.
    std::set<std::string> inodes;
    std::error_code error;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (std::filesystem::directory_iterator it(fds, error), end; !error && it != end; it.increment(error)) {
        // A descriptor closed during the walk fails only its own turn, since the increment resets
        // error.
        const std::string target = std::filesystem::read_symlink(it->path(), error).string();
        // "socket:[12345]" has 14 characters: the inode starts at index 8 and is 14 - 9 = 5 long,
        // which drops the closing bracket.
        if (!error && target.starts_with("socket:["))
            inodes.insert(target.substr(8, target.size() - 9));
    }
    // The set counts a port found in both tables once and yields the ports in ascending order.
    std::set<int> ports;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            constexpr const char* Listen = "0A";
            // The local field is address:port in hexadecimal, so "0100007F:1F90" gives port 8080.
            if (state == Listen && inodes.contains(inode))
                ports.insert(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
        }
    }
    return {ports.begin(), ports.end()};
}

int WaitForListeningPort(pid_t pid, std::chrono::milliseconds limit)
{
    std::vector<int> ports;
    // The condition stores each result in ports, so the last look is still there when the wait
    // ends.
    WaitUntil([&] { return !(ports = ListeningPorts(pid)).empty(); }, limit);
    return ports.empty() ? 0 : ports.front();
}

} // namespace testsupport
