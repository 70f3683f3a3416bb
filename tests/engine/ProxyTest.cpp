// The relay as an HTTP proxy, with real clients (curl) and real servers on
// 127.0.0.1: plain HTTP with keep-alive across hosts, HTTPS through CONNECT,
// the error answers, who may connect, and the line.
#include "support/Bytes.h"
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/Loopback.h"
#include "support/RelayFixture.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

using namespace testsupport;

namespace {

// The paths of both programs come from macros, which must be defined when this file is compiled.
const std::string Curl = TARDIGO_CURL_PROGRAM;
const std::string OpenSsl = TARDIGO_OPENSSL_PROGRAM;

// The length is also the seed, so a server and a test can each call Payload(5000) and compare the
// results without passing the bytes between them.
std::string Payload(std::size_t n)
{
    return testsupport::RandomBytes(n, static_cast<unsigned>(n));
}

// A real HTTP server (HTTPS with a certificate and key): "/data/N" answers
// N bytes with a Content-Length, "/chunked/N" the same bytes chunked, and
// POST "/echo" the request body. Counts the connections it was asked on.
class THttpTarget {
public:
    // Start runs in the constructor body, when all members exist, because its handlers and its
    // thread use the lock and the set declared further down.
    THttpTarget() : Server_(std::make_unique<httplib::Server>()) { Start(); }
    THttpTarget(const std::string& cert, const std::string& key)
        : Server_(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()))
    {
        Start();
    }
    // stop makes listen_after_bind return, which lets join finish. Destroying the thread object
    // while it is still joinable would terminate the test program.
    ~THttpTarget()
    {
        Server_->stop();
        Thread_.join();
    }
    int Port() const { return Port_; }
    // The lock is needed because the server's own threads add to the set while a test reads it.
    std::size_t Connections()
    {
        std::lock_guard guard(Lock_);
        return Peers_.size();
    }

private:
    void Start()
    {
        Server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
            std::lock_guard guard(Lock_);
            Peers_.insert(request.remote_port);
            return httplib::Server::HandlerResponse::Unhandled;
        });
        Server_->Get(R"(/data/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(Payload(std::stoul(request.matches[1])), "application/octet-stream");
        });
        Server_->Get(R"(/chunked/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
            auto data = std::make_shared<std::string>(Payload(std::stoul(request.matches[1])));
            response.set_chunked_content_provider(
                "application/octet-stream", [data](std::size_t offset, httplib::DataSink& sink) {
                    if (offset < data->size())
                        sink.write(data->data() + offset, std::min<std::size_t>(1000, data->size() - offset));
                    else
                        sink.done();
                    return true;
                });
        });
        Server_->Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(request.body, "application/octet-stream");
        });
        Port_ = Server_->bind_to_any_port("127.0.0.1");
        Thread_ = std::thread([this] { Server_->listen_after_bind(); });
        // A stop before the server's loop has begun would not end it.
        if (!testsupport::WaitUntil([this] { return Server_->is_running(); }))
            throw std::runtime_error("the test server did not start");
    }

    std::unique_ptr<httplib::Server> Server_;
    int Port_ = 0;
    std::thread Thread_;
    std::mutex Lock_;
    // Remote ports of the connections that sent at least one request; guarded by Lock_. A
    // connection that stays silent is not counted.
    std::set<int> Peers_;
};

// A target that, unlike cpp-httplib, answers pipelined requests: reads
// request heads (no bodies) and answers "/data/N" with a Content-Length,
// "/chunked/N" chunked, HEAD with the head alone.
void PipeliningTarget(engine::TSocket& socket)
{
    // What has been received but not yet answered. It outlives a round of the loop, because one
    // read can bring several pipelined requests.
    std::string in;
    char buffer[4096];
    for (;;) {
        std::size_t end;
        while ((end = in.find("\r\n\r\n")) == std::string::npos) {
            const int k = socket.Receive(buffer, sizeof buffer);
            // A close or an error ends the target, even in the middle of a head.
            if (k <= 0)
                return;
            in.append(buffer, static_cast<std::size_t>(k));
        }
        const std::string line = in.substr(0, in.find("\r\n"));
        // Only this head and its blank line go; the bytes behind them are the next request.
        in.erase(0, end + 4);
        const std::string method = line.substr(0, line.find(' '));
        // The path lies between the first and the last space. In "GET /data/7 HTTP/1.1" these are
        // at 3 and 11, which leaves 11 - 3 - 1 = 7 characters, "/data/7".
        const std::string path = line.substr(method.size() + 1, line.rfind(' ') - method.size() - 1);
        const bool chunked = path.starts_with("/chunked/");
        const std::string data = Payload(std::stoul(path.substr(path.rfind('/') + 1)));
        std::string answer = "HTTP/1.1 200 OK\r\n";
        if (!chunked) {
            // HEAD gets the length of the data it leaves out, so whoever reads the answer must
            // remember the method to know that no body follows.
            answer += "Content-Length: " + std::to_string(data.size()) + "\r\n\r\n";
            if (method != "HEAD")
                answer += data;
        } else {
            answer += "Transfer-Encoding: chunked\r\n\r\n";
            // Chunks hold up to 1000 bytes with their size in hexadecimal: 2500 bytes go out as
            // 3e8, 3e8 and 1f4. With no data the loop is skipped and the zero chunk alone forms
            // the body.
            for (std::size_t i = 0; i < data.size(); i += 1000) {
                const std::string piece = data.substr(i, 1000);
                char size[16];
                std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                answer += size + piece + "\r\n";
            }
            answer += "0\r\n\r\n";
        }
        SendAll(socket, answer);
    }
}

// Reads HTTP answers off a socket the way a client frames them.
class TAnswerReader {
public:
    // Only a reference is kept, so the socket must outlive the reader. Use one reader for a
    // connection, since bytes of later answers may already wait in Data_.
    explicit TAnswerReader(const engine::TSocket& socket) : Socket_(socket) {}

    struct TAnswer {
        std::string StatusLine;
        std::string Body;
    };

    // The next answer; an empty status line when the connection closed first.
    TAnswer Next(bool toHead = false)
    {
        TAnswer answer;
        std::size_t end;
        while ((end = Data_.find("\r\n\r\n")) == std::string::npos) {
            if (!More())
                return answer;
        }
        const std::string head = Data_.substr(0, end + 4);
        Data_.erase(0, end + 4);
        answer.StatusLine = head.substr(0, head.find("\r\n"));
        // The length in an answer to HEAD describes a body that is not sent; taking it would eat
        // into the next answer.
        if (toHead)
            return answer;
        const std::size_t length = head.find("Content-Length: ");
        if (length != std::string::npos) {
            // "Content-Length: " has 16 characters, and stoul stops at the line end behind the
            // digits. The name is matched in exactly this spelling.
            answer.Body = Take(std::stoul(head.substr(length + 16)));
        } else if (head.find("Transfer-Encoding: chunked") != std::string::npos) {
            for (;;) {
                const std::string line = Line();
                // If the connection closes between chunks the line is empty and stoul throws, so a
                // truncated body fails the test and does not loop forever.
                const std::size_t size = std::stoul(line, nullptr, 16);
                if (size == 0) {
                    // Skips trailer lines up to the blank one. A closed connection gives an empty
                    // line too, which also ends the loop.
                    while (!Line().empty()) {}
                    break;
                }
                answer.Body += Take(size);
                // Removes the line end that follows the chunk's data and is not counted in its
                // size.
                Line();
            }
        } else {
            // Without any framing the body is all that arrives before the close, so no further
            // answer can follow.
            while (More()) {}
            answer.Body = std::move(Data_);
            Data_.clear();
        }
        return answer;
    }

private:
    // Does one read and appends it; false means a close, an error or a timeout, and callers then
    // work with what they have.
    bool More()
    {
        char buffer[65536];
        const int k = Socket_.Receive(buffer, sizeof buffer);
        if (k <= 0)
            return false;
        Data_.append(buffer, static_cast<std::size_t>(k));
        return true;
    }
    // Waits for n bytes but returns fewer when the connection ends first, so a short body shows up
    // in the comparison.
    std::string Take(std::size_t n)
    {
        while (Data_.size() < n && More()) {}
        std::string taken = Data_.substr(0, n);
        Data_.erase(0, taken.size());
        return taken;
    }
    std::string Line()
    {
        std::size_t end;
        while ((end = Data_.find("\r\n")) == std::string::npos && More()) {}
        // Without a line end, npos makes this the whole remainder, which is then erased as well;
        // later calls return an empty line.
        std::string line = Data_.substr(0, end);
        Data_.erase(0, end == std::string::npos ? Data_.size() : end + 2);
        return line;
    }

    const engine::TSocket& Socket_;
    std::string Data_;
};

// A local IPv4 address other than the loopback one, or empty.
std::string OtherLocalAddress()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return {};
    std::string found;
    // The loop stops at the first match instead of returning, so that the list is freed on this
    // path too.
    for (const ifaddrs* a = list; a != nullptr && found.empty(); a = a->ifa_next) {
        // An interface can be listed without an address, so the null check has to come before the
        // family is read.
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_UP) == 0 ||
            (a->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
        found = text;
    }
    ::freeifaddrs(list);
    return found;
}

class ProxyTest : public TRelayFixture {
protected:
    // curl through the proxy; an empty proxy list keeps a NO_PROXY of the
    // environment from sending it around the proxy.
    TRunResult RunCurl(int proxyPort, std::vector<std::string> args)
    {
        // With -sS curl hides its progress but still prints errors, which the tests show from
        // r.Err when a run fails.
        std::vector<std::string> all = {"-sS", "--noproxy", "", "-x", "http://127.0.0.1:" + std::to_string(proxyPort)};
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram(Curl, all);
    }

    // Holds downloads, the upload and certificates. GoogleTest builds a new fixture object for
    // each test, so this member is constructed anew each time.
    TTempDir Dir_;
};

// A read that would hang ends after seconds instead of the test.
void GiveUpReadingAfter(const engine::TSocket& socket, int seconds)
{
    // The limit applies to each single read, not to the sum, so slow but steady data is not cut
    // off.
    const timeval wait{seconds, 0};
    ::setsockopt(socket.Fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
}

// The host is inserted as it is, so an IPv6 literal has to be passed with its brackets.
std::string Url(int port, const std::string& path, const std::string& host = "127.0.0.1")
{
    return "http://" + host + ":" + std::to_string(port) + path;
}

} // namespace

TEST_F(ProxyTest, CurlKeepsItsConnectionForOneHostAndThenAnotherAndGetsEveryByte)
{
    THttpTarget a;
    THttpTarget b;
    const int proxy = StartProxy();
    const std::string upload = Payload(300000);
    testsupport::WriteFile(Dir_ / "upload", upload);
    // One operation per address (--next), so that only the last one posts.
    std::vector<std::string> args;
    // curl forgets most options at --next, so each operation repeats the proxy and the output
    // options. num_connects is the number of new connections that the transfer needed.
    const auto get = [&](const std::string& file, const std::string& url, std::vector<std::string> extra = {}) {
        if (!args.empty())
            args.emplace_back("--next");
        args.insert(args.end(), {"--noproxy", "", "-x", "http://127.0.0.1:" + std::to_string(proxy), "-w",
                                 "%{http_code}:%{num_connects} ", "-o", (Dir_ / file).string()});
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(url);
    };
    get("1", Url(a.Port(), "/data/200000"));
    get("2", Url(a.Port(), "/chunked/70000"));
    get("3", Url(b.Port(), "/data/5000", "localhost"));
    get("4", Url(a.Port(), "/data/1"));
    get("5", Url(a.Port(), "/echo"),
        {"-H", "Content-Type: application/octet-stream", "-H", "Transfer-Encoding: chunked", "--data-binary",
         "@" + (Dir_ / "upload").string()});
    // All five operations run in one curl process, because a connection can only be reused within
    // it.
    const TRunResult r = RunProgram(Curl, args);
    ASSERT_EQ(r.Code, 0) << r.Err;
    // One connection to the proxy for all five (curl counts only those).
    EXPECT_EQ(r.Out, "200:1 200:0 200:0 200:0 200:0 ");
    EXPECT_EQ(testsupport::ReadFile(Dir_ / "1"), Payload(200000));
    EXPECT_EQ(testsupport::ReadFile(Dir_ / "2"), Payload(70000));
    EXPECT_EQ(testsupport::ReadFile(Dir_ / "3"), Payload(5000));
    EXPECT_EQ(testsupport::ReadFile(Dir_ / "4"), Payload(1));
    // Comparing digests keeps a mismatch from printing 300000 bytes of binary data.
    EXPECT_EQ(testsupport::Fnv1aDigest(testsupport::ReadFile(Dir_ / "5")), testsupport::Fnv1aDigest(upload));
    // The first two share one connection to host a; the way back to a
    // after b needs a new one.
    EXPECT_EQ(a.Connections(), 2u);
    // Host b is addressed as localhost and has its own port, so both the name and the port differ
    // from those of a.
    EXPECT_EQ(b.Connections(), 1u);
}

TEST_F(ProxyTest, PipelinedRequestsToTwoHostsAreAnsweredInOrderOverAThrottledLine)
{
    TTestServer a(PipeliningTarget);
    TTestServer b(PipeliningTarget);
    // Slow enough that the first answer is still on its way when the
    // requests for the other host are read.
    engine::TEngineSettings settings;
    // At this rate the 300000 bytes of the first answer need about 0.75 seconds.
    settings.BytesPerSecond = 400000;
    const int proxy = StartProxy(settings);
    const engine::TSocket client = ConnectTo(proxy);
    const auto get = [](const std::string& method, int port, const std::string& path) {
        return method + " " + Url(port, path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    };
    // All five requests leave in one go, so the proxy must hold the one for b until the answers
    // from a are through. The HEAD in between checks that it expects no body there, despite the
    // Content-Length.
    SendAll(client, get("GET", a.Port(), "/data/300000") + get("HEAD", a.Port(), "/data/7") +
                        get("GET", b.Port(), "/chunked/50000") + get("GET", a.Port(), "/data/10") +
                        get("GET", a.Port(), "/chunked/3000"));
    TAnswerReader reader(client);
    const auto first = reader.Next();
    EXPECT_EQ(first.StatusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(testsupport::Fnv1aDigest(first.Body), testsupport::Fnv1aDigest(Payload(300000)));
    // The reader has to be told about HEAD here; otherwise it would take 7 bytes of the following
    // answer as a body.
    EXPECT_EQ(reader.Next(true).StatusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(testsupport::Fnv1aDigest(reader.Next().Body), testsupport::Fnv1aDigest(Payload(50000)));
    EXPECT_EQ(reader.Next().Body, Payload(10));
    EXPECT_EQ(reader.Next().Body, Payload(3000));
    // a, then b, then a again.
    EXPECT_EQ(a.Accepted(), 2);
    // The two requests at each end share a connection to a, while the one for b lies between them
    // and needs its own.
    EXPECT_EQ(b.Accepted(), 1);
    // One client, one row of statistics, however many hosts it used.
    EXPECT_EQ(Mapping_.HandlerRegistry().Lock().Items().size(), 1u);
}

TEST_F(ProxyTest, AnAnswerEndedByTheCloseEndsTheClientConnectionToo)
{
    // The request is read up to its blank line before the answer goes out; the size bound stops a
    // head that never ends.
    TTestServer target([](engine::TSocket& socket) {
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 10000)
            head += ReceiveExactly(socket, 1);
        // The answer has neither a length nor chunks, so its end can be told only by the close.
        SendAll(socket, "HTTP/1.0 200 OK\r\n\r\nuntil the close");
    });
    const int proxy = StartProxy();
    const engine::TSocket client = ConnectTo(proxy);
    SendAll(client, "GET " + Url(target.Port(), "/") + " HTTP/1.0\r\n\r\n");
    // This returns only when the proxy closes the client connection, so it checks the close as
    // well as the bytes.
    const std::string answer = ReceiveUntilClose(client);
    EXPECT_EQ(answer, "HTTP/1.0 200 OK\r\n\r\nuntil the close");
}

TEST_F(ProxyTest, HttpsPassesThroughConnectWithTheServersOwnCertificate)
{
    const std::string cert = (Dir_ / "cert.pem").string();
    const std::string key = (Dir_ / "key.pem").string();
    const TRunResult made =
        RunProgram(OpenSsl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=localhost",
                             "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", key, "-out", cert});
    ASSERT_EQ(made.Code, 0) << made.Err;
    THttpTarget site(cert, key);
    const int proxy = StartProxy();
    // Verification against this one certificate succeeds only when the
    // client sees the site's own.
    const TRunResult r =
        RunCurl(proxy, {"--cacert", cert, "-w", "%{http_connect} %{ssl_verify_result}", "-o", (Dir_ / "1").string(),
                        "https://localhost:" + std::to_string(site.Port()) + "/data/100000", "-o",
                        (Dir_ / "2").string(), "https://127.0.0.1:" + std::to_string(site.Port()) + "/chunked/30000"});
    ASSERT_EQ(r.Code, 0) << r.Err;
    // curl writes "200 0" after each transfer without a separator, which gives "200 0200 0". The
    // 200 is the proxy's answer to CONNECT, and 0 means that the certificate was verified.
    EXPECT_EQ(r.Out, "200 0200 0");
    EXPECT_EQ(testsupport::ReadFile(Dir_ / "1"), Payload(100000));
    EXPECT_EQ(testsupport::ReadFile(Dir_ / "2"), Payload(30000));
}

TEST_F(ProxyTest, ErrorsAreAnsweredAsAProxyShouldAndThenClosed)
{
    const TRefusingPort refusing;
    const int refused = refusing.Port();
    const int proxy = StartProxy();
    struct TCase {
        std::string Request;
        std::string Status;
    };
    // A target that cannot be resolved or reached gives 502, a request that cannot be served gives
    // 400. The X-Long head has no blank line, so the proxy must answer after a limited amount of
    // input and not wait for the end. Names under .invalid are reserved and do not resolve.
    const std::vector<TCase> cases = {
        {"GET " + Url(refused, "/") + " HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 502 Bad Gateway"},
        {"CONNECT 127.0.0.1:" + std::to_string(refused) + " HTTP/1.1\r\n\r\n", "HTTP/1.1 502 Bad Gateway"},
        {"GET http://no-such-host.invalid/ HTTP/1.1\r\n\r\n", "HTTP/1.1 502 Bad Gateway"},
        {"HELLO\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET http://h/ HTTP/1.1\r\nX-Long: " + std::string(70000, 'x'), "HTTP/1.1 400 Bad Request"},
        {"POST http://h/ HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Request.substr(0, 60));
        const engine::TSocket client = ConnectTo(proxy);
        SendAll(client, c.Request);
        // The requests do not ask for a close, yet this call needs one to return, so it also
        // checks that the proxy hangs up after an error.
        const std::string answer = ReceiveUntilClose(client);
        EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.Status);
        const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
        EXPECT_FALSE(body.empty());
        // The first line feed must also be the last character, so the text is exactly one line
        // with its ending.
        EXPECT_EQ(body.find('\n'), body.size() - 1) << body; // one line
        EXPECT_NE(answer.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
    }
    // The status alone does not tell what failed, so this part looks for the address, the port and
    // the system's reason in the body.
    const engine::TSocket client = ConnectTo(proxy);
    SendAll(client, "GET " + Url(refused, "/") + " HTTP/1.1\r\n\r\n");
    EXPECT_NE(ReceiveUntilClose(client).find("cannot connect to 127.0.0.1 port " + std::to_string(refused) +
                                             ": Connection refused\n"),
              std::string::npos);
}

TEST_F(ProxyTest, OtherMachinesAreRefusedUnlessAllowed)
{
    const std::string address = OtherLocalAddress();
    if (address.empty())
        GTEST_SKIP() << "this machine has no IPv4 address besides the loopback one";
    THttpTarget site;
    const int proxy = StartProxy();
    EXPECT_EQ(Mapping_.Relay().BindAddress, "127.0.0.1");
    // By default the proxy listens on the loopback address alone, so a connection to the other
    // address fails before any request is sent.
    EXPECT_THROW(engine::TSocket::Connect(address, proxy), engine::ESocketError);
    // The same mapping is started a second time below, so the first run has to be stopped cleanly.
    ASSERT_TRUE(Stop().Error.empty());

    // The second argument is the allowance for other machines. Connecting through the network
    // address then plays the part of such a machine.
    const int open = StartProxy({}, true);
    const engine::TSocket client = engine::TSocket::Connect(address, open);
    SendAll(client, "GET " + Url(site.Port(), "/data/10") + " HTTP/1.1\r\nConnection: close\r\n\r\n");
    TAnswerReader reader(client);
    EXPECT_EQ(reader.Next().Body, Payload(10));
}

TEST_F(ProxyTest, AProxyBoundToANetworkAddressNeedsTheAllowance)
{
    engine::TActivationRequest request;
    request.WantActive = true;
    request.Proxy = true;
    // Port 0 lets the system choose a free one, so a port already in use cannot be the reason for
    // the failure.
    request.ListenPort = 0;
    // This address means all IPv4 interfaces, and the request does not set an allowance.
    // Activation must therefore end inactive and with an error text.
    request.BindAddress = "0.0.0.0";
    const engine::TActivationResult result = Mapping_.Activate(request);
    EXPECT_FALSE(result.Active);
    EXPECT_FALSE(result.Error.empty());
}

TEST_F(ProxyTest, AThrottledTunnelTakesItsLineTime)
{
    constexpr std::size_t Size = 200000;
    constexpr int BytesPerSecond = 100000;
    // The target sends as soon as it is connected and reads nothing, so the data runs in one
    // direction only.
    TTestServer target([](engine::TSocket& socket) { SendAll(socket, Payload(Size)); });
    engine::TEngineSettings settings;
    settings.BytesPerSecond = BytesPerSecond;
    const int proxy = StartProxy(settings);
    const engine::TSocket client = ConnectTo(proxy);
    SendAll(client, "CONNECT 127.0.0.1:" + std::to_string(target.Port()) + " HTTP/1.1\r\n\r\n");
    const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    // Reads exactly the proxy's own answer. Payload may follow it directly, and a longer read
    // would take bytes that belong to the data checked below.
    ASSERT_EQ(ReceiveExactly(client, established.size()), established);
    // The clock starts after the tunnel is up, so connecting is not counted. 200000 bytes at
    // 100000 per second take 2000 ms, of which nine tenths, 1800 ms, are required.
    const auto start = std::chrono::steady_clock::now();
    const std::string data = ReceiveUntilClose(client);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(testsupport::Fnv1aDigest(data), testsupport::Fnv1aDigest(Payload(Size)));
    // A generous bound: the exact figure is measured in the benchmark.
    EXPECT_GE(took, std::chrono::milliseconds(Size * 1000 / BytesPerSecond * 9 / 10));
}

TEST_F(ProxyTest, StoppingEndsClientsWhereverTheyWait)
{
    // One client waits for an answer that never comes, one has sent only
    // half a request head, one holds a request for another host behind it.
    TTestServer silent([](engine::TSocket& socket) { ReceiveUntilClose(socket); });
    THttpTarget other;
    const int proxy = StartProxy();
    const engine::TSocket waiting = ConnectTo(proxy);
    SendAll(waiting, "GET " + Url(silent.Port(), "/") + " HTTP/1.1\r\n\r\n");
    const engine::TSocket halfway = ConnectTo(proxy);
    // The head breaks off inside a header name, so the proxy has no complete request and is still
    // reading from this client.
    SendAll(halfway, "GET http://127.0.0.1/ HTTP/1.1\r\nHo");
    const engine::TSocket holding = ConnectTo(proxy);
    // The second request is complete and already sent, but it may not go to the other host before
    // the first one is answered.
    SendAll(holding, "GET " + Url(silent.Port(), "/") + " HTTP/1.1\r\n\r\nGET " + Url(other.Port(), "/data/1") +
                         " HTTP/1.1\r\n\r\n");
    // Two clients reach the silent target, the third cannot yet. Without this wait the stop could
    // come before their requests were passed on and would test less.
    ASSERT_TRUE(WaitUntil([&] { return silent.Accepted() == 2; }));
    const engine::TActivationResult stopped = Stop();
    EXPECT_TRUE(stopped.Error.empty()) << stopped.Error;
    EXPECT_FALSE(stopped.Active);
    // The clients get a bare close: no error answer is made up for a request that the stop
    // interrupts.
    EXPECT_EQ(ReceiveUntilClose(waiting), "");
    EXPECT_EQ(ReceiveUntilClose(halfway), "");
    EXPECT_EQ(ReceiveUntilClose(holding), "");
    // The held request must be dropped by the stop and not sent on late.
    EXPECT_EQ(other.Connections(), 0u);
}

TEST_F(ProxyTest, AnAnswerThatEndsTheConnectionClosesTheClientAtOnce)
{
    THttpTarget target;
    const int proxy = StartProxy();
    const std::string url = Url(target.Port(), "/data/5000");
    // HTTP/1.0 closes by default, while HTTP/1.1 keeps the connection unless the header asks for
    // the close, so both ways of ending it are covered.
    const struct {
        const char* Name;
        std::string Request;
    } cases[] = {
        {"HTTP/1.0", "GET " + url + " HTTP/1.0\r\n\r\n"},
        {"Connection: close", "GET " + url + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const engine::TSocket client = ConnectTo(proxy);
        // A proxy that keeps the connection open would block the read below; after 10 silent
        // seconds it gives up, and the 5 second bound then fails.
        GiveUpReadingAfter(client, 10);
        const auto start = std::chrono::steady_clock::now();
        SendAll(client, c.Request);
        const std::string answer = ReceiveUntilClose(client);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        // Only the end is compared, because the header lines in front are the server's own.
        EXPECT_TRUE(answer.ends_with(Payload(5000)));
    }
}

TEST_F(ProxyTest, ARequestForTheProxyItselfIsRefusedAndClosed)
{
    const int proxy = StartProxy();
    // The proxy's own port is combined with three spellings of the local machine, so comparing the
    // host text with the bind address would not be enough. Relaying such a request would make the
    // proxy its own client.
    for (const std::string host : {"127.0.0.1", "localhost", "[::1]"}) {
        SCOPED_TRACE(host);
        const engine::TSocket client = ConnectTo(proxy);
        GiveUpReadingAfter(client, 10);
        SendAll(client, "GET " + Url(proxy, "/", host) + " HTTP/1.1\r\nHost: x\r\n\r\n");
        const std::string answer = ReceiveUntilClose(client);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << answer;
        // A malformed request gives 400 too, so the text has to show that this refusal is about
        // the target.
        EXPECT_NE(answer.find("cannot relay to itself"), std::string::npos) << answer;
    }
}
