#pragma once
// A program started by a test, with its standard output and error captured.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

class TChildProcess {
public:
    TChildProcess(const std::string& program, const std::vector<std::string>& args);
    ~TChildProcess(); // kills the child if it still runs
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // The next line of standard output (without its end), empty at the end.
    std::string ReadLine();
    void Signal(int signal);
    pid_t Pid() const { return Pid_; }
    // Waits for the end; the exit code, or 128 + the signal that ended it.
    int Wait();
    std::string RestOfOutput();
    std::string Errors(); // all of standard error; call after Wait()

private:
    pid_t Pid_ = -1;
    int Out_ = -1;
    int Err_ = -1;
    std::string Pending_;
};

// Runs a program to its end: exit code, standard output, standard error.
struct TRunResult {
    int Code;
    std::string Out;
    std::string Err;
};
TRunResult RunProgram(const std::string& program, const std::vector<std::string>& args);

// The TCP ports that process pid listens on, as the system reports them: how a
// test learns the port that a program without such output picked for port 0.
std::vector<int> ListeningPorts(pid_t pid);
// The first of them once there is one (looked at every few hundredths of a
// second, as nothing announces it), or 0 when limit passed first.
int WaitForListeningPort(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(20));

} // namespace testsupport
