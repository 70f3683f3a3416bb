#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

// A command started in a process group of its own, with its standard output
// on a pipe: how a test holds a lock from another process. Stop (or the end
// of the object) kills the whole group, so that the shells and sleeps it
// started end too: they hold the test's output open, and the test would not
// be over until they are.
class TCommandGroup {
public:
    TCommandGroup(const std::string& program, std::vector<std::string> args)
    {
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        int out[2];
        if (::pipe(out) != 0)
            throw std::runtime_error("pipe");
        Pid_ = ::fork();
        if (Pid_ < 0)
            throw std::runtime_error("fork");
        if (Pid_ == 0) {
            ::setpgid(0, 0);
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        Out_ = out[0];
    }
    ~TCommandGroup() { Stop(); }
    TCommandGroup(const TCommandGroup&) = delete;
    TCommandGroup& operator=(const TCommandGroup&) = delete;

    // What one read of its output brings, at most `size` bytes.
    std::string Read(std::size_t size)
    {
        std::string text(size, '\0');
        const ssize_t got = ::read(Out_, text.data(), size);
        text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return text;
    }

    void Stop()
    {
        if (Pid_ <= 0)
            return;
        ::kill(-Pid_, SIGKILL);
        ::waitpid(Pid_, nullptr, 0);
        ::close(Out_);
        Pid_ = 0;
    }

private:
    pid_t Pid_ = 0;
    int Out_ = -1;
};
