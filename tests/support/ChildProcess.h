#pragma once
// A program started by a test, with its standard output and error captured.

#include <sys/types.h>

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

} // namespace testsupport
