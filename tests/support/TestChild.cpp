// A small program that the process tests start as a stand-in application.
//   hold [ignore-term]   print "R" once ready, then run until standard input closes
//   report FIFO ARGS...  write the parent's process id and each argument, one a line, to FIFO

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int Hold(bool ignoreTerm)
{
    if (ignoreTerm)
        std::signal(SIGTERM, SIG_IGN);
    if (::write(STDOUT_FILENO, "R", 1) != 1)
        return 2;
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {}
    return 0;
}

int Report(const char* fifo, int count, char** args)
{
    std::string text = std::to_string(::getppid()) + "\n";
    for (int i = 0; i < count; ++i)
        text += std::string(args[i]) + "\n";
    const int fd = ::open(fifo, O_WRONLY);
    if (fd < 0)
        return 2;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok ? 0 : 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "hold") == 0)
        return Hold(argc >= 3 && std::strcmp(argv[2], "ignore-term") == 0);
    if (argc >= 3 && std::strcmp(argv[1], "report") == 0)
        return Report(argv[2], argc - 3, argv + 3);
    return 0;
}
