// Measures the proxy mode as a user meets it: headless Chromium loads an HTTPS
// page with resources from two local hosts (two servers, two ports) through
// the proxy, at a line speed preset, and the page-load time is set beside the
// bytes over the line speed. Then a tunnel's plain download beside its line
// time, which the tests bound only loosely.
// Usage: proxy_page_bench [--speed CAPTION] [--runs N] [--browser PROGRAM]
#include "engine/line/SpeedPresets.h"
#include "engine/relay/HandlerRegistry.h"
#include "engine/relay/MyDebugger.h"
#include "engine/relay/PortMapping.h"
#include "support/Bytes.h"
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/Loopback.h"
#include "support/TempDir.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <vector>

using namespace testsupport;
using Clock = std::chrono::steady_clock;

namespace {

std::string Padding(std::size_t n, const char* open, const char* close)
{
    std::string text = open;
    // The size is also the seed, so two calls with the same size ask for the same filler.
    const std::string random = testsupport::RandomBytes(n, static_cast<unsigned>(n));
    for (const char c : random)
        text += static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
    return text + close;
}

// One HTTPS host of the page, with its server running on a thread of its own. That thread holds a
// pointer to this object, so a site has to stay where it was built until the destructor has joined
// it.
struct TSite {
    std::unique_ptr<httplib::SSLServer> Server;
    std::thread Thread;
    int Port = 0;
    std::size_t Bytes = 0; // the bodies it serves for one page load

    TSite(const std::string& cert, const std::string& key)
        : Server(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()))
    {}
    void Add(const std::string& path, const std::string& body, const char* type)
    {
        // Counted once when the path is added, not when it is requested, so the sum is right for a
        // load that fetches each path once.
        Bytes += body.size();
        // The handler keeps its own copy of the body, since it outlives the caller's string. The
        // type is kept as a bare pointer and must live as long as the server, as a string literal
        // does.
        Server->Get(path, [body, type](const httplib::Request&, httplib::Response& response) {
            response.set_content(body, type);
        });
    }
    void Start()
    {
        // Binding comes before the thread starts, so that Port is known to the caller as soon as
        // Start returns.
        Port = Server->bind_to_any_port("127.0.0.1");
        Thread = std::thread([this] { Server->listen_after_bind(); });
        // A stop before the server's loop has begun would not end it.
        while (!Server->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TSite()
    {
        Server->stop();
        // A site that was never started has no thread to join.
        if (Thread.joinable())
            Thread.join();
    }
};

// The bytes the line carried, from every connection's counters polled every
// few milliseconds (a connection that ends takes the last few with it). A
// count that went down belongs to a new connection at the same address.
class TLineBytes {
public:
    explicit TLineBytes(engine::TPortMapping& mapping) : Mapping_(mapping)
    {
        // Started in the constructor's body, when every member the thread uses has been
        // initialised. From here on Last_ and Retired_ belong to this thread alone; other threads
        // read just the atomic Total_.
        Thread_ = std::thread([this] {
            while (!Stop_.load()) {
                {
                    // The lock is held over the whole walk, while the handlers' pointers are being
                    // used.
                    auto registry = Mapping_.HandlerRegistry().Lock();
                    for (engine::TMyDebugger* handler : registry.Items()) {
                        const auto c = handler->CopyCounters();
                        // A handler seen for the first time gets an entry of 0, so its first count
                        // is taken whole.
                        std::int64_t& last = Last_[handler];
                        // With 5000 bytes last seen at an address and 300 now, the 5000 move to
                        // Retired_ and the entry becomes 300, so the sum is 5300 and the ended
                        // connection still counts.
                        if (c.TotalReceived + c.TotalSent < last)
                            Retired_ += last;
                        last = c.TotalReceived + c.TotalSent;
                    }
                }
                std::int64_t sum = Retired_;
                // Entries are not erased when a handler leaves the registry, so ended connections
                // stay in the sum with their last count.
                for (const auto& [handler, count] : Last_)
                    sum += count;
                Total_ = sum;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~TLineBytes()
    {
        // The thread looks at the flag once per round, so the join can wait for a round and its 5
        // ms sleep.
        Stop_ = true;
        Thread_.join();
    }
    std::int64_t Total() const { return Total_.load(); }

private:
    // Must outlive this object, because the thread uses it until the destructor has joined.
    engine::TPortMapping& Mapping_;
    std::atomic<bool> Stop_{false};
    std::atomic<std::int64_t> Total_{0};
    // Keyed by the handler's address, which serves as an identity and is not dereferenced through
    // this map.
    std::map<const void*, std::int64_t> Last_;
    std::int64_t Retired_ = 0;
    std::thread Thread_;
};

struct TLoad {
    // Stays -1 when the browser's output holds no load time.
    double PageLoadSeconds = -1; // navigation start to the load event, as the page measured it
    double ProcessSeconds = 0;
    std::int64_t LineBytes = 0;
};

// Runs the browser once against a fresh mapping. A negative speed means a direct load: the mapping
// is still activated, but the browser is not told of it. 0 goes through the proxy with no speed
// set.
TLoad LoadPage(const std::string& browser, int bytesPerSecond, const std::string& url, const TTempDir& dir, int run)
{
    engine::TPortMapping mapping;
    engine::TActivationRequest request;
    request.WantActive = true;
    request.Proxy = true;
    request.ListenPort = 0;
    request.Settings.BytesPerSecond = std::max(bytesPerSecond, 0);
    request.Settings.SimulateOnLine = true;
    const auto activated = mapping.Activate(request);
    if (!activated.Active)
        throw std::runtime_error(activated.Error);
    const int proxy = mapping.Relay().BoundPort();

    TLoad load;
    // Declared after the mapping, so it is destroyed first and its thread has ended before the
    // mapping goes.
    TLineBytes bytes(mapping);
    const auto start = Clock::now();
    std::vector<std::string> args = {"--no-sandbox", "--ignore-certificate-errors",
                                     "--user-data-dir=" + (dir / ("profile" + std::to_string(run))).string(),
                                     "--dump-dom", url};
    if (bytesPerSecond >= 0) {
        args.push_back("--proxy-server=http://127.0.0.1:" + std::to_string(proxy));
        // Chromium leaves loopback addresses out of the proxy by default; this rule takes that
        // exception away. Without it both local hosts would be loaded directly.
        args.emplace_back("--proxy-bypass-list=<-loopback>");
    }
    const TRunResult r = RunProgram(browser, args);
    load.ProcessSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    load.LineBytes = bytes.Total();
    const std::string marker = "data-load=\"";
    // The page's own script writes this attribute at the load event, in milliseconds, and
    // --dump-dom prints it. The number parsing stops at the closing quote: data-load="2345.6"
    // gives 2.3456 s.
    const std::size_t at = r.Out.find(marker);
    if (at != std::string::npos)
        load.PageLoadSeconds = std::stod(r.Out.substr(at + marker.size())) / 1000.0;
    else
        std::fprintf(stderr, "no load time in the page (exit %d): %s\n", r.Code, r.Err.substr(0, 400).c_str());
    return load;
}

// A plain download through CONNECT: seconds for size bytes after the answer.
double TunnelDownload(int bytesPerSecond, std::size_t size)
{
    TTestServer target([size](engine::TSocket& socket) { SendAll(socket, testsupport::RandomBytes(size, 7)); });
    engine::TPortMapping mapping;
    engine::TActivationRequest request;
    request.WantActive = true;
    request.Proxy = true;
    request.ListenPort = 0;
    request.Settings.BytesPerSecond = bytesPerSecond;
    request.Settings.SimulateOnLine = true;
    mapping.Activate(request);
    const engine::TSocket client = ConnectTo(mapping.Relay().BoundPort());
    SendAll(client, "CONNECT 127.0.0.1:" + std::to_string(target.Port()) + " HTTP/1.1\r\n\r\n");
    // Reads just the 39 bytes of the proxy's answer, so the tunnel's first data bytes stay in the
    // socket for the timed part. The text itself is not compared.
    ReceiveExactly(client, std::string("HTTP/1.1 200 Connection established\r\n\r\n").size());
    const auto start = Clock::now();
    const std::string data = ReceiveUntilClose(client);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (data.size() != size)
        std::fprintf(stderr, "tunnel: %zu of %zu bytes\n", data.size(), size);
    return seconds;
}

} // namespace

// A benchmark that meets an error ends with it, unhandled.
int main(int argc, char** argv) // NOLINT(bugprone-exception-escape)
{
    std::string caption = "Broadband 1024kb/s";
    std::string browser = "/usr/bin/chromium-headless-shell";
    int runs = 3;
    // Options are read in pairs: an unknown one is skipped with its value, and a last one without
    // a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--speed")
            caption = argv[i + 1];
        else if (option == "--runs")
            runs = std::atoi(argv[i + 1]);
        else if (option == "--browser")
            browser = argv[i + 1];
    }
    const auto preset = engine::FindSpeedPreset(caption);
    if (!preset) {
        std::fprintf(stderr, "unknown speed \"%s\"\n", caption.c_str());
        return 2;
    }
    const int bps = preset->BytesPerSecond;

    TTempDir dir;
    const std::string cert = (dir / "cert.pem").string();
    const std::string key = (dir / "key.pem").string();
    // A self-signed certificate for this run, its key without a passphrase so that the servers can
    // load it unattended. The browser accepts it because of --ignore-certificate-errors.
    const TRunResult made =
        RunProgram("/usr/bin/openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                                        "/CN=localhost", "-keyout", key, "-out", cert});
    if (made.Code != 0) {
        std::fprintf(stderr, "openssl: %s\n", made.Err.c_str());
        return 1;
    }

    TSite a(cert, key);
    TSite b(cert, key);
    // Both start before the page is built, since its links need the ports they were given.
    a.Start();
    b.Start();
    const std::string hostA = "https://127.0.0.1:" + std::to_string(a.Port);
    const std::string hostB = "https://localhost:" + std::to_string(b.Port);
    a.Add("/a.js", Padding(150000, "/*", "*/"), "text/javascript");
    a.Add("/a.css", Padding(100000, "/*", "*/"), "text/css");
    b.Add("/b.js", Padding(150000, "/*", "*/"), "text/javascript");
    b.Add("/b.css", Padding(100000, "/*", "*/"), "text/css");
    const std::string page =
        "<!DOCTYPE html><html><head><link rel=stylesheet href=\"" + hostA + "/a.css\"><link rel=stylesheet href=\"" +
        hostB + "/b.css\"><script src=\"" + hostA + "/a.js\"></script><script src=\"" + hostB +
        "/b.js\"></script></head><body>" + Padding(20000, "<!--", "-->") +
        "<script>addEventListener('load',()=>{document.body.setAttribute('data-load',performance.now())})</script>"
        "</body></html>";
    a.Add("/", page, "text/html");
    // Taken after the page itself was added, so it includes the HTML as well as the four
    // resources.
    const std::size_t payload = a.Bytes + b.Bytes;

    std::printf("page: %zu bytes of bodies (before gzip) from two hosts (%s, %s)\n", payload, hostA.c_str(),
                hostB.c_str());
    // Direct (no proxy), through the proxy at full speed, then at the preset.
    std::printf("%-26s %8s %12s %12s %12s\n", "line", "load s", "line bytes", "bytes/speed", "load/(b/s)");
    int run = 0;
    for (const int speed : {-1, 0, bps}) {
        for (int i = 0; i < runs; ++i) {
            const TLoad load = LoadPage(browser, speed, hostA + "/", dir, run++);
            // The time the counted bytes need at the preset's speed: 512000 bytes at 128000 B/s
            // take 4 s, and a load of 4.4 s then prints a ratio of 1.1. Direct and full-speed
            // loads have no line time and print 0.
            const double lineTime = speed > 0 ? static_cast<double>(load.LineBytes) / speed : 0;
            std::printf("%-26s %8.3f %12lld %12.3f %12.3f\n",
                        speed < 0    ? "direct, no proxy"
                        : speed == 0 ? "proxy <Fullspeed>"
                                     : caption.c_str(),
                        load.PageLoadSeconds, static_cast<long long>(load.LineBytes), lineTime,
                        lineTime > 0 ? load.PageLoadSeconds / lineTime : 0.0);
        }
    }

    // Four seconds' worth of the line, so a download that takes 4.1 s prints a ratio of 1.0250.
    const std::size_t size = static_cast<std::size_t>(bps) * 4;
    const double seconds = TunnelDownload(bps, size);
    const double expected = static_cast<double>(size) / bps;
    std::printf("tunnel download of %zu bytes at %s: %.3f s, line time %.3f s, ratio %.4f\n", size, caption.c_str(),
                seconds, expected, seconds / expected);
    return 0;
}
