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
        const int result = posix_spawn(&FPid_, args.front().c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        FInput_ = in[1];
        FOutput_ = out[0];
        if (result != 0)
            throw std::runtime_error("posix_spawn failed");
    }
    ~THeldChild()
    {
        CloseInput();
        if (FOutput_ >= 0)
            ::close(FOutput_);
        if (FPid_ > 0 && !FReaped_) {
            ::kill(FPid_, SIGKILL);
            Wait();
        }
    }
    THeldChild(const THeldChild&) = delete;
    THeldChild& operator=(const THeldChild&) = delete;

    pid_t Pid() const { return FPid_; }

    // Blocks until a "hold" child has set itself up.
    void WaitReady()
    {
        char c = 0;
        if (::read(FOutput_, &c, 1) != 1 || c != 'R')
            throw std::runtime_error("child not ready");
    }
    void CloseInput()
    {
        if (FInput_ >= 0)
            ::close(FInput_);
        FInput_ = -1;
    }
    // The raw wait status.
    int Wait()
    {
        if (!FReaped_) {
            while (::waitpid(FPid_, &FStatus_, 0) < 0 && errno == EINTR) {}
            FReaped_ = true;
        }
        return FStatus_;
    }

private:
    pid_t FPid_ = -1;
    int FInput_ = -1;
    int FOutput_ = -1;
    int FStatus_ = 0;
    bool FReaped_ = false;
};

} // namespace testsupport
