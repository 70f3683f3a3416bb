#pragma once
// An X server of a test's own, for tests that drive real windows.

#include "support/ChildProcess.h"

#include <string>

namespace testsupport {

// Xvfb on a free display, which DISPLAY names from then on. Without
// -noreset the server would reset whenever its last client leaves (each
// xdotool call does), and refuse a program that connects meanwhile.
class TXServer {
public:
    // screen: WIDTHxHEIGHTxDEPTH.
    explicit TXServer(const std::string& screen);

    // ":N", or empty when the server did not start.
    const std::string& Display() const { return Display_; }

private:
    TChildProcess Process_;
    std::string Display_;
};

} // namespace testsupport
