#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace updateserver {

// What the server answers. The product folder holds "modules.xml" (the module
// list handed out with the download address) and "files/" (packed into the
// update archive on request).
struct TUpdateServerConfig {
    std::string ProductDir;
    std::string User = "NV_tardigo";
    std::string Challenge = "Tardigo update challenge";
    std::string Rate = "0";             // the rate line of the form description
    std::string ArchiveStoredName = "update.tar"; // none in the gzip header when empty
    bool Redirect = false;              // the base address answers with one redirect
    int MaintenanceStep = 0;            // 1..4: that answer says "under construction"
    int FailStep = 0;                   // 1..5: that request answers 500
    // Raw answer bodies that replace the generated ones, by step 1..4;
    // "{base}" stands for the server's own address, "{port}" for its port.
    std::map<int, std::string> Answers;
    std::string ArchiveBytes;           // served instead of the packed folder when set
};

// What the server saw, for tests.
struct TUpdateServerLog {
    std::vector<std::string> Paths; // request targets, query included
    std::vector<std::string> CookieHeaders;
    std::vector<std::pair<std::string, std::string>> PostedFields;
    std::string PostVersion;
    std::string PostContentType;
    std::string FormUserAgent;
};

// A small update server on 127.0.0.1 that speaks the four steps of the update
// exchange and serves the archive. Runs its own thread from Start to Stop.
class TUpdateServer {
public:
    explicit TUpdateServer(TUpdateServerConfig config);
    ~TUpdateServer();
    TUpdateServer(const TUpdateServer&) = delete;
    TUpdateServer& operator=(const TUpdateServer&) = delete;

    // Binds to `port` on 127.0.0.1 (0 picks a free one) and starts serving.
    void Start(int port = 0);
    void Stop();
    // Blocks until Stop is called from elsewhere.
    void Run(int port);

    int Port() const { return BoundPort; }
    std::string BaseAddress() const;
    // The address a client starts with.
    std::string ServerUrl() const { return BaseAddress() + "/update/list"; }
    TUpdateServerLog Log() const;
    // The archive as it would be served.
    std::string Archive() const;

private:
    void Route();
    void Bind(int port);
    std::string Answer(int step, const std::string& generated) const;
    bool HasSessionCookie(const std::string& header) const;
    void Remember(const std::string& path, const std::string& cookies);

    TUpdateServerConfig Config;
    std::unique_ptr<httplib::Server> Http;
    std::thread Thread;
    std::atomic<bool> LoopEnded { false };
    int BoundPort = 0;
    std::string SessionCookie;
    mutable std::mutex Lock;
    TUpdateServerLog Seen;
};

} // namespace updateserver
