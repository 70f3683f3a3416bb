#include "support/ControlClient.h"

#include "engine/json/Json.h"
#include "support/Loopback.h"

#include <sys/socket.h>

#include <optional>

namespace testsupport {

std::string THttpAnswer::Error() const
{
    const std::optional<engine::TJson> json = engine::TJson::Parse(Body, nullptr);
    const engine::TJson* error = json ? json->Find("error") : nullptr;
    return error && error->AsString() ? std::string(*error->AsString()) : std::string();
}

engine::TSocket ControlClient(const std::string& address, int port)
{
    engine::TSocket socket = engine::TSocket::Connect(address, port);
    // Ten seconds for each receive, not for the answer as a whole.
    const timeval limit{10, 0};
    ::setsockopt(socket.Fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return socket;
}

THttpAnswer ReadAnswer(const engine::TSocket& socket)
{
    THttpAnswer answer;
    answer.Head = ReceiveHead(socket);
    // "HTTP/1.1 200" is 12 characters with the code at index 9. A shorter head, such as the empty
    // one after an early close, leaves Status at 0.
    if (answer.Head.size() < 12)
        return answer;
    answer.Status = std::stoi(answer.Head.substr(9, 3));
    // The searched text is 18 characters long, so the number starts at at + 18; stoul stops at the
    // line end. The match is case-sensitive.
    const std::size_t at = answer.Head.find("\r\nContent-Length: ");
    if (at != std::string::npos)
        answer.Body = ReceiveExactly(socket, std::stoul(answer.Head.substr(at + 18)));
    return answer;
}

// Each line in moreHeaders must bring its own "\r\n", as only the empty line is added after it.
std::string ControlRequest(int port, const std::string& method, const std::string& target, const std::string& body,
                           const std::string& moreHeaders)
{
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (method != "GET" && method != "HEAD")
        request += "Content-Type: application/json\r\n";
    if (!body.empty())
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return request + moreHeaders + "\r\n" + body;
}

THttpAnswer CallControl(int port, const std::string& method, const std::string& target, const std::string& body)
{
    engine::TSocket client = ControlClient("127.0.0.1", port);
    SendAll(client, ControlRequest(port, method, target, body));
    return ReadAnswer(client);
}

} // namespace testsupport
