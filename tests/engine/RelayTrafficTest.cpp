// The relay under traffic shaped like real use: long keep-alive connections,
// several clients on one line, a burst of clients, oversized requests.
#include "engine/line/SpeedPresets.h"
#include "support/Bytes.h"
#include "support/RelayFixture.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace engine;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

std::int32_t Speed(const char* caption)
{
    return FindSpeedPreset(caption)->BytesPerSecond;
}

std::string HostOf(const std::string& header)
{
    const std::size_t p = header.find("\r\nHost: ");
    if (p == std::string::npos)
        return {};
    const std::size_t start = p + 8;
    return header.substr(start, header.find("\r\n", start) - start);
}

} // namespace

TEST_F(TRelayFixture, DownloadAfterManySmallKeepAliveExchangesStillTakesItsLineTime)
{
    // A chatty client pauses between its small requests; the pauses must not
    // pile up into credit that a later download on the same connection spends.
    constexpr std::size_t Download = 64 * 1024;
    TTestServer target([](TSocket& socket) {
        char request = 0;
        while (socket.Receive(&request, 1) == 1) {
            if (request == 'D') {
                SendAll(socket, RandomBytes(Download, 5));
                ReceiveUntilClose(socket);
                return;
            }
            SendAll(socket, "a");
        }
    });
    TEngineSettings settings;
    settings.BytesPerSecond = Speed("Broadband 256kb/s");
    const int port = Start(target.Port(), settings);
    TSocket client = ConnectTo(port);
    for (int i = 0; i < 1000; ++i) {
        SendAll(client, "x");
        ASSERT_EQ(ReceiveExactly(client, 1), "a");
        std::this_thread::sleep_for(3ms); // the client's think time: part of the traffic pattern
    }
    const auto start = Clock::now();
    SendAll(client, "D");
    EXPECT_EQ(Fnv1aDigest(ReceiveExactly(client, Download)), Fnv1aDigest(RandomBytes(Download, 5)));
    // Two seconds of line; a relay that had saved up the pauses delivers it at once.
    EXPECT_GE(Clock::now() - start, 1500ms);
}

TEST_F(TRelayFixture, SingleLineHoldsTheSumOfFourClientsToTheLineAtLanSpeed)
{
    constexpr int Clients = 4;
    constexpr std::size_t Each = 8 << 20;
    const std::string payload = RandomBytes(Each, 9);
    TTestServer source([&](TSocket& socket) {
        SendAll(socket, payload);
        ReceiveUntilClose(socket);
    });
    TEngineSettings settings;
    settings.BytesPerSecond = Speed("LAN (100Mb/s)");
    settings.SimulateOnLine = true;
    const int port = Start(source.Port(), settings);
    const auto start = Clock::now();
    std::vector<std::future<std::string>> clients;
    for (int i = 0; i < Clients; ++i)
        clients.push_back(std::async(std::launch::async, [port] { return ReceiveExactly(ConnectTo(port), Each); }));
    for (auto& c : clients)
        EXPECT_EQ(Fnv1aDigest(c.get()), Fnv1aDigest(payload));
    const std::chrono::duration<double> took = Clock::now() - start;
    const double lineSeconds = static_cast<double>(Clients * Each) / settings.BytesPerSecond;
    // 2.56 s of line; allow a quarter above the line (clients that each earn
    // credit while they wait for the line get far more).
    EXPECT_GE(took.count(), lineSeconds / 1.25);
}

TEST_F(TRelayFixture, BurstOfClientsIsServedWithoutLosingOne)
{
    constexpr int Clients = 600;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < 4 * Clients + 200)
        GTEST_SKIP() << "needs " << 4 * Clients + 200 << " descriptors";
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    // The target greets every client the moment it accepts it.
    TSocket listener = TSocket::Listen(0, SOMAXCONN);
    std::vector<TSocket> held;
    std::atomic<bool> stop{false};
    std::thread acceptor([&] {
        while (!stop) {
            if (!listener.WaitAcceptable(20))
                continue;
            int error = 0;
            TSocket s = listener.Accept(error);
            if (s.Valid()) {
                SendAll(s, "hi");
                held.push_back(std::move(s));
            }
        }
    });
    const int port = Start(listener.LocalPort());
    constexpr int Threads = 30;
    std::atomic<int> served{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<TSocket> mine;
            try {
                for (int i = t; i < Clients; i += Threads)
                    mine.push_back(ConnectTo(port));
            } catch (const ESocketError&) {
                return;
            }
            for (const TSocket& s : mine) {
                // A client left in an overflowing backlog waits for the
                // handshake to be retried, for a minute and more.
                const timeval timeout{30, 0};
                ::setsockopt(s.Fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
                if (ReceiveExactly(s, 2) == "hi")
                    ++served;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(served.load(), Clients);
    EXPECT_FALSE(Stop().Active);
    stop = true;
    acceptor.join();
}

TEST_F(TRelayFixture, HostRewritingResumesAfterAnOversizedHeaderPassedUnchanged)
{
    std::promise<std::vector<std::string>> hosts;
    TTestServer target([&](TSocket& socket) {
        std::vector<std::string> seen;
        for (int i = 0; i < 3; ++i) {
            seen.push_back(HostOf(ReceiveHead(socket)));
            SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        }
        hosts.set_value(seen);
        ReceiveUntilClose(socket);
    });
    TEngineSettings settings;
    settings.FixHTTPHeaderHost = true;
    const int port = Start(target.Port(), settings);
    const std::string rewritten = "127.0.0.1:" + std::to_string(target.Port());
    TSocket client = ConnectTo(port);
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    SendAll(client, "GET /1 HTTP/1.1\r\nHost: localhost:8081\r\n\r\n");
    ASSERT_EQ(ReceiveExactly(client, answer.size()), answer);
    SendAll(client, "GET /2 HTTP/1.1\r\nHost: localhost:8081\r\nX-Big: " + std::string(100 * 1024, 'b') + "\r\n\r\n");
    ASSERT_EQ(ReceiveExactly(client, answer.size()), answer);
    SendAll(client, "GET /3 HTTP/1.1\r\nHost: localhost:8081\r\n\r\n");
    ASSERT_EQ(ReceiveExactly(client, answer.size()), answer);
    EXPECT_EQ(hosts.get_future().get(), (std::vector<std::string>{rewritten, "localhost:8081", rewritten}));
}
