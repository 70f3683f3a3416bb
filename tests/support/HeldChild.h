#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

// A started program that holds until its standard input closes (the test
// child's "hold" mode), with a pipe on its output to wait until it is ready.
// The destructor kills and reaps what is left.
class THeldChild {
public:
    THeldChild(const std::filesystem::path& program, std::vector<std::string> args)
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        args.insert(args.begin(), program.string());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int result = posix_spawn(&FPid, args.front().c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        FInput = in[1];
        FOutput = out[0];
        if (result != 0)
            throw std::runtime_error("posix_spawn failed");
    }
    ~THeldChild()
    {
        CloseInput();
        if (FOutput >= 0)
            ::close(FOutput);
        if (FPid > 0 && !FReaped) {
            ::kill(FPid, SIGKILL);
            Wait();
        }
    }
    THeldChild(const THeldChild&) = delete;
    THeldChild& operator=(const THeldChild&) = delete;

    pid_t Pid() const { return FPid; }

    // Blocks until a "hold" child has set itself up.
    void WaitReady()
    {
        char c = 0;
        if (::read(FOutput, &c, 1) != 1 || c != 'R')
            throw std::runtime_error("child not ready");
    }
    void CloseInput()
    {
        if (FInput >= 0)
            ::close(FInput);
        FInput = -1;
    }
    // The raw wait status.
    int Wait()
    {
        if (!FReaped) {
            while (::waitpid(FPid, &FStatus, 0) < 0 && errno == EINTR) {}
            FReaped = true;
        }
        return FStatus;
    }

private:
    pid_t FPid = -1;
    int FInput = -1;
    int FOutput = -1;
    int FStatus = 0;
    bool FReaped = false;
};

} // namespace testsupport
