#pragma once
// A name server of the test's own on 127.0.0.1 (DNS over UDP), for the
// resolver that the relay's outbound connects use.

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class TNameServer {
public:
    // Names and their addresses in text (IPv4 answer A queries, IPv6 AAAA
    // ones; a name without one of its family has no data for it); any other
    // name does not exist.
    using TNames = std::map<std::string, std::vector<std::string>>;

    explicit TNameServer(TNames names);
    // Reads every query and answers none: a server behind a dead link.
    TNameServer();
    ~TNameServer();
    TNameServer(const TNameServer&) = delete;
    TNameServer& operator=(const TNameServer&) = delete;

    int Port() const { return Port_; }
    // As the engine's settings take a name server: "127.0.0.1:PORT".
    std::string Address() const { return "127.0.0.1:" + std::to_string(Port_); }
    // The queries received so far, retries included.
    int Queries() const { return Queries_.load(); }

private:
    TNameServer(TNames names, bool mute);
    void Serve();
    std::string Answer(const std::string& query) const;

    const TNames Names_;
    const bool Mute_;
    int Fd_ = -1;
    int Port_ = 0;
    std::atomic<bool> Stop_{false};
    std::atomic<int> Queries_{0};
    std::thread Thread_;
};

} // namespace testsupport
