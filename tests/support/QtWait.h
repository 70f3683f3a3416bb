#pragma once
// Waiting in window tests for something the event loop brings about.

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace testsupport {

// Runs the event loop, blocking between events as the program does (so that
// idle passes happen), until done() holds; false when ms ran out first.
template <typename Predicate>
bool WaitUntil(Predicate done, int ms = 10000)
{
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop slice;
        QTimer::singleShot(20, &slice, &QEventLoop::quit);
        slice.exec();
    }
    return true;
}

} // namespace testsupport
