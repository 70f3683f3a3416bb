#pragma once
// A client of the control API for the tests and the benchmarks: one request,
// one answer, over a real socket.

#include "engine/net/Socket.h"

#include <string>

namespace testsupport {

struct THttpAnswer {
    int Status = 0;
    std::string Head;
    std::string Body;

    bool HasHeader(const std::string& line) const { return Head.find("\r\n" + line + "\r\n") != std::string::npos; }
    // The text of a JSON {"error": "..."} body; empty for any other body.
    std::string Error() const;
};

// A client whose reads give up after a while, so that a server that never
// answers fails the test instead of stalling it.
engine::TSocket ControlClient(const std::string& address, int port);

// One answer; its body as long as Content-Length says (none without one).
THttpAnswer ReadAnswer(const engine::TSocket& socket);

// A request as a test suite's client writes it: a write carries the JSON content type.
std::string ControlRequest(int port, const std::string& method, const std::string& target, const std::string& body = {},
                           const std::string& moreHeaders = {});

// One request on a connection of its own to 127.0.0.1.
THttpAnswer CallControl(int port, const std::string& method, const std::string& target, const std::string& body = {});

} // namespace testsupport
