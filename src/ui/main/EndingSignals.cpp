/*
 * Carries an ending signal from its handler to the event loop: OnEndingSignal writes the signal's
 * number as one byte to a socket pair, the notifier sees the other end become readable, and
 * ReadPipe emits Received. The handler finds the descriptor through one atomic, which is set
 * before the handlers are installed and cleared after the previous ones are back.
 */
#include "ui/main/EndingSignals.h"

#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>

namespace ui {
namespace {

constexpr int EndingSignals[] = {SIGTERM, SIGINT, SIGHUP};
std::atomic<int> WriteEnd{-1};

void OnEndingSignal(int signal)
{
    const int fd = WriteEnd.load();
    if (fd < 0)
        return;
    // The interrupted code may be about to read errno.
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    errno = savedErrno;
}

} // namespace

TEndingSignals::TEndingSignals(QObject* parent) : QObject(parent)
{
    // Non-blocking at both ends: a full buffer can't hang the handler, and ReadPipe's loop ends
    // once the pipe is empty.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, Pipe_) != 0)
        throw std::runtime_error("Cannot create the pipe for ending signals.");
    WriteEnd.store(Pipe_[1]);
    Notifier_ = new QSocketNotifier(Pipe_[0], QSocketNotifier::Read, this);
    connect(Notifier_, &QSocketNotifier::activated, this, &TEndingSignals::ReadPipe);
    struct sigaction action {};
    action.sa_handler = OnEndingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
        ::sigaction(EndingSignals[i], &action, &Previous_[i]);
}

TEndingSignals::~TEndingSignals()
{
    for (int i = 0; i < 3; ++i)
        ::sigaction(EndingSignals[i], &Previous_[i], nullptr);
    WriteEnd.store(-1);
    // Deleted before the descriptors are closed, so that it doesn't watch a closed or reused one.
    delete Notifier_;
    ::close(Pipe_[0]);
    ::close(Pipe_[1]);
}

void TEndingSignals::ReadPipe()
{
    unsigned char byte = 0;
    while (::read(Pipe_[0], &byte, 1) == 1)
        Q_EMIT Received(byte);
}

} // namespace ui
