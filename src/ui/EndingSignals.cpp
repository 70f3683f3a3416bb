/*
 * Turns the signals that ask the program to end into Qt signals. A handler may do very little, so
 * it only writes the signal number into a socket pair, and a notifier on the other end emits
 * Received from the event loop. The handler finds the socket through one global, so only one
 * object may exist at a time.
 */
#include "ui/EndingSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace ui {
namespace {

constexpr int EndingSignals[] = {SIGTERM, SIGINT, SIGHUP};
std::atomic<int> WriteEnd {-1};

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
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, m_pipe) != 0)
        throw std::runtime_error("Cannot create the pipe for ending signals.");
    // Stored before the handlers are installed, so that the first signal already finds its socket.
    WriteEnd.store(m_pipe[1]);
    m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TEndingSignals::ReadPipe);
    struct sigaction action {};
    action.sa_handler = OnEndingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
        ::sigaction(EndingSignals[i], &action, &m_previous[i]);
}

TEndingSignals::~TEndingSignals()
{
    for (int i = 0; i < 3; ++i)
        ::sigaction(EndingSignals[i], &m_previous[i], nullptr);
    WriteEnd.store(-1);
    delete m_notifier;
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

// Signals that arrive while held wait in the socket and are reported once the notifier is enabled
// again.
void TEndingSignals::Hold(bool held)
{
    m_notifier->setEnabled(!held);
}

void TEndingSignals::ReadPipe()
{
    unsigned char byte = 0;
    // The socket does not block, so the loop ends once it is empty.
    while (::read(m_pipe[0], &byte, 1) == 1)
        Q_EMIT Received(byte);
}

} // namespace ui
