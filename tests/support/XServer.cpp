#include "support/XServer.h"

#include <cstdlib>

namespace testsupport {

TXServer::TXServer(const std::string& screen)
    : Process_("/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"})
{
    // The server writes its display's number once it takes connections.
    if (const std::string number = Process_.ReadLine(); !number.empty()) {
        Display_ = ":" + number;
        ::setenv("DISPLAY", Display_.c_str(), 1);
    }
}

} // namespace testsupport
