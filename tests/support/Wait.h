#pragma once
// Waiting for something that another thread, process or event brings about
// when nothing tells the test that it happened. Every wait has a limit, so a
// fault fails the test instead of stalling the whole run.

#include <chrono>
#include <thread>

namespace testsupport {

// Looks at done() after each pause() until it holds; false when limit ran out first.
template <typename Predicate, typename Pause>
bool WaitUntil(Predicate done, std::chrono::milliseconds limit, Pause pause)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        pause();
    }
    return true;
}

// The same, sleeping a few milliseconds between looks.
template <typename Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    return WaitUntil(done, limit, [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
}

} // namespace testsupport
