#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace updatetest {

// A loopback server that answers every request with the same raw bytes, for
// answers a well-behaved HTTP library would refuse to produce. With `hold`
// the connection stays open after the bytes until the server stops, like a
// server that has stopped sending.
class TRawServer {
public:
    explicit TRawServer(std::string reply, bool hold = false) : Reply_(std::move(reply)), Hold_(hold)
    {
        Listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (Listener_ < 0 || ::bind(Listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(Listener_, 8) != 0 ||
            ::getsockname(Listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("The raw test server cannot listen.");
        Port_ = ntohs(address.sin_port);
        Loop_ = std::thread([this] { Serve(); });
    }
    ~TRawServer()
    {
        Stopping_ = true;
        Loop_.join();
        for (const int fd : Open_)
            ::close(fd);
        ::close(Listener_);
    }
    TRawServer(const TRawServer&) = delete;
    TRawServer& operator=(const TRawServer&) = delete;

    std::string Url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(Port_) + path; }

private:
    // Waits in short slices so that the destructor is never kept waiting.
    bool Readable(int fd) const
    {
        pollfd entry{fd, POLLIN, 0};
        while (!Stopping_) {
            if (::poll(&entry, 1, 50) > 0)
                return true;
        }
        return false;
    }

    void Serve()
    {
        while (Readable(Listener_)) {
            const int client = ::accept4(Listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            std::string request;
            char buffer[4096];
            // A request that is no plain HTTP (a TLS greeting, say) gets the reply at once.
            const auto complete = [&request] {
                return request.find("\r\n\r\n") != std::string::npos ||
                       (!request.empty() && (request[0] < 'A' || request[0] > 'Z'));
            };
            while (!complete() && Readable(client)) {
                const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            ::send(client, Reply_.data(), Reply_.size(), MSG_NOSIGNAL);
            if (Hold_) {
                Open_.push_back(client);
            } else {
                // Reading what is left keeps the close from resetting the connection before the client has read.
                ::shutdown(client, SHUT_WR);
                pollfd entry{client, POLLIN, 0};
                while (::poll(&entry, 1, 100) > 0 && ::recv(client, buffer, sizeof buffer, 0) > 0) {}
                ::close(client);
            }
        }
    }

    std::string Reply_;
    bool Hold_;
    int Listener_ = -1;
    int Port_ = 0;
    std::atomic<bool> Stopping_{false};
    std::vector<int> Open_;
    std::thread Loop_;
};

} // namespace updatetest
