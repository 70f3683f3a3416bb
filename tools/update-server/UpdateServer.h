#pragma once

#include "ArchiveCache.h"
#include "HeadGate.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace updateserver {

class TGatedHttpServer;

// What the server answers. The product folder holds "modules.xml" (one module
// list: each module's latest release and its files) and "files/" (the release
// folder: every listed file, laid out as it is installed). Each client is
// offered the modules whose release is newer than the one it posts as
// installed, and its archive holds only their files.
struct TUpdateServerConfig {
    std::string ProductDir;
    std::string ListenAddress = "127.0.0.1";
    // The address clients reach the server under, put into its answers;
    // empty: "http://" with the listening address and port.
    std::string PublicAddress;
    std::string User = "NV_tardigo"; // any other user or product is told it is unknown
    int ProductId = 30;
    // One challenge for every session; unset, each session gets a random one.
    std::optional<std::string> Challenge;
    std::string Rate = "0";                       // the rate line of the form description
    std::string ArchiveStoredName = "update.tar"; // none in the gzip header when empty
    bool Redirect = false;                        // the base address answers with one redirect
    // Hands out modules.xml unchanged and packs every file of "files/",
    // whatever the client posts: for tests that compare with their fixtures.
    bool Verbatim = false;
    int MaintenanceStep = 0; // 1..4: that answer says "under construction"
    int FailStep = 0;        // 1..5: that request answers 500
    // Raw answer bodies that replace the generated ones, by step 1..4;
    // "{base}" stands for the server's own address, "{port}" for its port.
    // A replaced answer 1 or 2 also drops the check of what it would carry
    // (user and product, the challenge).
    std::map<int, std::string> Answers;
    std::string ArchiveBytes; // served instead of the packed files when set
    // Bytes of packed archives kept for later downloads of the same release.
    std::size_t ArchiveCacheBytes = std::size_t{256} * 1024 * 1024;
    // Told why a request failed on the server's side (a broken product
    // folder); called on the server's threads.
    std::function<void(const std::string&)> ReportProblem;
    // What a client may cost before its request is read (size and time of
    // its head, connections at once) and how many requests are served at once.
    THeadLimits Limits;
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

// A small update server that speaks the four steps of the update
// exchange and serves the archive. Runs its own thread from Start to Stop.
class TUpdateServer {
public:
    explicit TUpdateServer(TUpdateServerConfig config);
    ~TUpdateServer();
    TUpdateServer(const TUpdateServer&) = delete;
    TUpdateServer& operator=(const TUpdateServer&) = delete;

    // Checks the release folder, binds to `port` on the listening address (0
    // picks a free one) and starts serving. Raises std::runtime_error when a
    // link in "files/" leads outside it or the port is taken ("port N is in use").
    void Start(int port = 0);
    void Stop();
    // Blocks until Stop is called from elsewhere.
    void Run(int port);

    int Port() const { return BoundPort_; }
    std::string BaseAddress() const;
    // The address a client starts with.
    std::string ServerUrl() const { return BaseAddress() + "/update/list"; }
    TUpdateServerLog Log() const;
    // What the maker should know about the release folder, found at the start:
    // files that an installation could not run.
    const std::vector<std::string>& Warnings() const { return Warnings_; }
    std::size_t ArchiveBuilds() const { return Cache_.Builds(); }
    // The archive of every file in "files/", as a verbatim server serves it.
    std::string Archive() const;

private:
    // One client's way through the four steps, found by its cookie.
    struct TSession {
        std::optional<std::string> Challenge; // set by the information step
        bool Answered = false;                // the challenge answer was right
        bool Offered = false;                 // the update information was handed out
        std::vector<std::string> Files;       // what its archive holds
    };

    void Route();
    void Bind(int port);
    void CheckReleaseFolder();
    // The path of `name` below "files/"; raises when it leads outside.
    std::string ReleaseFile(const std::string& name) const;
    // What identifies an archive of `files`: their names and their state on disk.
    std::string ArchiveKey(const std::vector<std::string>& files) const;
    std::string Answer(int step, const std::string& generated) const;
    std::string NewSession();
    // The session named by the request's cookie; nullptr when there is none.
    // Call with Lock held.
    TSession* SessionOf(const std::string& cookieHeader);
    void Remember(const std::string& path, const std::string& cookies);
    void Problem(const std::string& text) const;
    std::string PackFiles(const std::vector<std::string>& files) const;

    TUpdateServerConfig Config_;
    std::unique_ptr<TGatedHttpServer> Http_;
    std::thread Thread_;
    std::atomic<bool> LoopEnded_{false};
    int BoundPort_ = 0;
    mutable std::mutex Lock_;
    std::map<std::string, TSession> Sessions_;
    std::deque<std::string> SessionOrder_; // oldest first, to bound their number
    TUpdateServerLog Seen_;
    std::vector<std::string> Warnings_;
    TArchiveCache Cache_;
};

} // namespace updateserver
