#pragma once
// Waiting in window tests for something the event loop brings about.

#include "support/Wait.h"

#include <QEventLoop>
#include <QTimer>

namespace testsupport {

// Runs the event loop for a moment, blocking between events as the program does (so that idle passes happen).
inline void ServeEventsBriefly()
{
    QEventLoop slice;
    QTimer::singleShot(20, &slice, &QEventLoop::quit);
    slice.exec();
}

// Serves events until done() holds; false when limit ran out first.
template <typename Predicate>
bool WaitServingEvents(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    return WaitUntil(done, limit, ServeEventsBriefly);
}

} // namespace testsupport
