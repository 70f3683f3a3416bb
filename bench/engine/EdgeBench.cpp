// Measures what a relay keeps of TCP's meaning and what that costs, beside haproxy and socat, each
// in a process of its own: who delivers what at half-closes and resets, a slow reader on a shared
// line, connections per second, 5000 concurrent clients and the full-speed throughput.
// Usage: edge_bench [transparency] [slowreader] [connections] [concurrent] [throughput]
//                   [--seconds S] [--parallel N] [--relay PROGRAM]
// --relay measures another build of tardigo-relay, so that a change of the relay loop has figures
// from before and after; --seconds and --parallel shape the connections-per-second run.
#include "ClientBurst.h"
#include "support/Bytes.h"
#include "support/ChildProcess.h"
#include "support/Loopback.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

using namespace testsupport;
using Clock = std::chrono::steady_clock;

namespace {

std::string RelayProgram = TARDIGO_RELAY_PROGRAM;
const std::string HaproxyProgram = "/usr/sbin/haproxy";
const std::string SocatProgram = "/usr/bin/socat";
double Seconds = 5.0; // of each connections-per-second run
int Parallel = 16;    // clients at once in that run

// A side that neither sends nor ends for this long is taken to hold the connection open: what a
// relay that loses an end leaves behind.
constexpr auto IdleLimit = std::chrono::seconds(5);

double Elapsed(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// A relay under test, or none: the direct line shows what TCP itself delivers.
struct TPeer {
    std::unique_ptr<TTempDir> Folder; // haproxy's configuration
    std::unique_ptr<TChildProcess> Process;
    int Port = 0;
};

struct TPeerKind {
    std::string Name;
    std::string Program; // empty for the direct line
    std::function<TPeer(int target)> Start;
};

TPeerKind Tardigo(const std::string& name, const std::vector<std::string>& extra = {})
{
    return {name, RelayProgram, [extra](int target) {
                std::vector<std::string> args = {"--listen", "0", "--port", std::to_string(target), "--no-vhost"};
                args.insert(args.end(), extra.begin(), extra.end());
                TPeer peer;
                peer.Process = std::make_unique<TChildProcess>(RelayProgram, args);
                const std::string line = peer.Process->ReadLine();
                const std::string announced = "Listening on port ";
                if (!line.starts_with(announced))
                    throw std::runtime_error("tardigo-relay said \"" + line + "\"");
                peer.Port = std::atoi(line.c_str() + announced.size());
                return peer;
            }};
}

// A port that was free a moment ago: haproxy refuses port 0.
int FreePort()
{
    return engine::TSocket::Listen(0, 1, "127.0.0.1").LocalPort();
}

TPeerKind Haproxy()
{
    return {"haproxy", HaproxyProgram, [](int target) {
                // Another program may take the free port before haproxy binds it; then haproxy
                // ends without listening and the next port is tried.
                for (int attempt = 0; attempt < 5; ++attempt) {
                    TPeer peer;
                    peer.Folder = std::make_unique<TTempDir>();
                    const int port = FreePort();
                    const auto config = *peer.Folder / "haproxy.cfg";
                    std::ofstream(config) << "global\n"
                                             "    maxconn 6000\n"
                                             "defaults\n"
                                             "    mode tcp\n"
                                             "    maxconn 6000\n"
                                             "    timeout connect 10s\n"
                                             "    timeout client 10m\n"
                                             "    timeout server 10m\n"
                                             "frontend edge\n"
                                             "    bind 127.0.0.1:"
                                          << port
                                          << "\n"
                                             "    default_backend target\n"
                                             "backend target\n"
                                             "    server target 127.0.0.1:"
                                          << target << "\n";
                    peer.Process = std::make_unique<TChildProcess>(
                        HaproxyProgram, std::vector<std::string>{"-f", config.string(), "-db"});
                    if (WaitForListeningPort(peer.Process->Pid(), std::chrono::seconds(5)) == port) {
                        peer.Port = port;
                        return peer;
                    }
                }
                throw std::runtime_error("haproxy did not start listening");
            }};
}

TPeerKind Socat()
{
    return {"socat", SocatProgram, [](int target) {
                TPeer peer;
                peer.Process = std::make_unique<TChildProcess>(
                    SocatProgram, std::vector<std::string>{"TCP4-LISTEN:0,reuseaddr,fork,backlog=" +
                                                               std::to_string(SOMAXCONN) + ",bind=127.0.0.1",
                                                           "TCP4:127.0.0.1:" + std::to_string(target)});
                // socat does not say which port it picked; the system does.
                peer.Port = WaitForListeningPort(peer.Process->Pid());
                if (peer.Port == 0)
                    throw std::runtime_error("socat did not start listening");
                return peer;
            }};
}

TPeerKind Direct()
{
    return {"direct", "", [](int target) {
                TPeer peer;
                peer.Port = target;
                return peer;
            }};
}

// The peers whose programs are installed; the others are named once and left out.
std::vector<TPeerKind> Installed(std::vector<TPeerKind> kinds)
{
    std::vector<TPeerKind> found;
    for (TPeerKind& kind : kinds) {
        if (kind.Program.empty() || std::filesystem::exists(kind.Program))
            found.push_back(std::move(kind));
        else
            std::printf("(%s left out: %s is missing; scripts/setup installs it)\n", kind.Name.c_str(),
                        kind.Program.c_str());
    }
    return found;
}

void SetIdleLimit(const engine::TSocket& socket)
{
    const timeval timeout{static_cast<time_t>(IdleLimit.count()), 0};
    ::setsockopt(socket.Fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(socket.Fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// How one side's reading ended.
struct TEnd {
    std::size_t Bytes = 0;
    std::string How; // EOF, reset, open (nothing for IdleLimit), or the system's word
};

TEnd ReadToEnd(const engine::TSocket& socket)
{
    SetIdleLimit(socket);
    TEnd end;
    std::vector<char> buffer(256 << 10);
    for (;;) {
        const int k = socket.Receive(buffer.data(), static_cast<int>(buffer.size()));
        if (k > 0) {
            end.Bytes += static_cast<std::size_t>(k);
            continue;
        }
        if (k == 0)
            end.How = "EOF";
        else if (errno == ECONNRESET)
            end.How = "reset";
        else if (errno == EAGAIN || errno == EWOULDBLOCK)
            end.How = "open";
        else
            end.How = std::strerror(errno); // NOLINT(concurrency-mt-unsafe): only the rare failures
        return end;
    }
}

// Sends up to size bytes; how many the system took before the connection failed.
std::size_t SendSome(const engine::TSocket& socket, std::size_t size)
{
    static const std::string block = RandomBytes(1 << 20, 3);
    std::size_t sent = 0;
    while (sent < size) {
        const int k = socket.Send(block.data(), static_cast<int>(std::min(block.size(), size - sent)));
        if (k <= 0)
            break;
        sent += static_cast<std::size_t>(k);
    }
    return sent;
}

// Until the peer's system has acknowledged every byte, so that a reset after it cannot discard
// bytes still queued on this side: whatever is missing afterwards, the relay dropped.
void WaitAcknowledged(const engine::TSocket& socket)
{
    WaitUntil(
        [&] {
            int queued = 0;
            return ::ioctl(socket.Fd(), SIOCOUTQ, &queued) != 0 || queued == 0;
        },
        std::chrono::seconds(10));
}

// Ends the connection as a crashing program does: the peer gets a reset, not a close.
void ResetAndClose(engine::TSocket& socket)
{
    const linger abort{1, 0};
    ::setsockopt(socket.Fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    socket.Close();
}

// What the target's side saw, handed over from its thread once.
template <typename T>
class TFromTarget {
public:
    void Put(T value)
    {
        if (!Set_.exchange(true))
            Promise_.set_value(std::move(value));
    }
    // Empty when the relay never brought a connection, or the target never finished.
    std::optional<T> Get()
    {
        std::future<T> future = Promise_.get_future();
        if (future.wait_for(3 * IdleLimit) != std::future_status::ready)
            return std::nullopt;
        return future.get();
    }

private:
    std::promise<T> Promise_;
    std::atomic<bool> Set_{false};
};

using TRow = std::vector<std::string>;

TRow Cells(const TEnd& a, const std::optional<TEnd>& b)
{
    if (!b)
        return {std::to_string(a.Bytes), a.How, "-", "never"};
    return {std::to_string(a.Bytes), a.How, std::to_string(b->Bytes), b->How};
}

// The client sends its request and half-closes, as `curl -T` and HTTP/1.0 tools do; the target
// answers only once the request has ended.
TRow ClientHalfClose(const TPeerKind& kind)
{
    TFromTarget<TEnd> request;
    TTestServer target([&](engine::TSocket& s) {
        request.Put(ReadToEnd(s));
        SendSome(s, 300000);
    });
    TPeer peer = kind.Start(target.Port());
    engine::TSocket client = ConnectTo(peer.Port);
    SendAll(client, "GET /answer HTTP/1.0\r\n\r\n");
    ::shutdown(client.Fd(), SHUT_WR);
    const TEnd answer = ReadToEnd(client);
    return Cells(answer, request.Get());
}

TRow TargetReset(const TPeerKind& kind)
{
    TTestServer target([&](engine::TSocket& s) {
        SetIdleLimit(s);
        SendSome(s, 100000);
        WaitAcknowledged(s);
        ResetAndClose(s);
    });
    TPeer peer = kind.Start(target.Port());
    const TEnd got = ReadToEnd(ConnectTo(peer.Port));
    return {std::to_string(got.Bytes), got.How};
}

TRow ClientReset(const TPeerKind& kind)
{
    TFromTarget<TEnd> upload;
    TTestServer target([&](engine::TSocket& s) { upload.Put(ReadToEnd(s)); });
    TPeer peer = kind.Start(target.Port());
    engine::TSocket client = ConnectTo(peer.Port);
    SetIdleLimit(client);
    SendSome(client, 50000);
    WaitAcknowledged(client);
    ResetAndClose(client);
    const std::optional<TEnd> got = upload.Get();
    if (!got)
        return {"-", "never"};
    return {std::to_string(got->Bytes), got->How};
}

// The target says all it has and half-closes; the client answers once it has read to the end,
// as a server push followed by the client's report does.
TRow TargetHalfClose(const TPeerKind& kind)
{
    TFromTarget<TEnd> report;
    TTestServer target([&](engine::TSocket& s) {
        SetIdleLimit(s);
        SendSome(s, 50000);
        ::shutdown(s.Fd(), SHUT_WR);
        report.Put(ReadToEnd(s));
    });
    TPeer peer = kind.Start(target.Port());
    engine::TSocket client = ConnectTo(peer.Port);
    const TEnd pushed = ReadToEnd(client);
    SendSome(client, 10000);
    client.Close();
    return Cells(pushed, report.Get());
}

void Table(const std::vector<std::string>& columns, const std::vector<TPeerKind>& kinds,
           const std::function<TRow(const TPeerKind&)>& run)
{
    std::printf("  %-20s", "");
    for (const std::string& column : columns)
        std::printf("%14s", column.c_str());
    std::printf("\n");
    for (const TPeerKind& kind : kinds) {
        std::printf("  %-20s", kind.Name.c_str());
        try {
            for (const std::string& cell : run(kind))
                std::printf("%14s", cell.c_str());
        } catch (const std::runtime_error& e) {
            std::printf("  failed: %s", e.what());
        }
        std::printf("\n");
    }
}

void Transparency()
{
    std::printf("== transparency: what arrives where, and how each side's reading ends (direct is TCP itself;\n"
                "   open: no end within %lld s)\n",
                static_cast<long long>(IdleLimit.count()));
    const std::vector<TPeerKind> kinds = Installed(
        {Tardigo("tardigo"), Tardigo("tardigo Regular 3G", {"--profile", "Regular 3G"}), Haproxy(), Socat(), Direct()});
    std::puts("client half-close: request, SHUT_WR; the target reads to its end, sends 300000 bytes, closes");
    Table({"client got", "client end", "target got", "target end"}, kinds, ClientHalfClose);
    std::puts("target reset: the target sends 100000 bytes, then resets");
    Table({"client got", "client end"}, kinds, TargetReset);
    std::puts("client reset mid-upload: the client sends 50000 bytes, then resets");
    Table({"target got", "target end"}, kinds, ClientReset);
    std::puts("target half-close: 50000 bytes, SHUT_WR, then reads; the client reads to its end, sends 10000, closes");
    Table({"client got", "client end", "target got", "target end"}, kinds, TargetHalfClose);
}

// One downloading client of the slow-reader run: reads all it can, or one byte a second.
class TReader {
public:
    TReader(int port, bool slow) : Socket_(ConnectTo(port)), Slow_(slow)
    {
        SendAll(Socket_, slow ? "S" : "F");
        Thread_ = std::thread([this] { Read(); });
    }
    ~TReader()
    {
        Stop_ = true;
        Socket_.Shutdown();
        Thread_.join();
    }
    TReader(const TReader&) = delete;
    TReader& operator=(const TReader&) = delete;
    std::size_t Bytes() const { return Bytes_.load(); }

private:
    void Read()
    {
        std::vector<char> buffer(64 << 10);
        while (!Stop_) {
            const int k = Socket_.Receive(buffer.data(), Slow_ ? 1 : static_cast<int>(buffer.size()));
            if (k <= 0)
                return;
            Bytes_ += static_cast<std::size_t>(k);
            for (int i = 0; Slow_ && i < 10 && !Stop_; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    engine::TSocket Socket_;
    bool Slow_;
    std::atomic<bool> Stop_{false};
    std::atomic<std::size_t> Bytes_{0};
    std::thread Thread_;
};

void SlowReader()
{
    constexpr int LineRate = 65536;
    constexpr int FastReaders = 3;
    // Long enough for the slow reader's socket buffers to fill at its share of
    // the line, as a real receiver's window fills: after that it takes nothing.
    constexpr auto WarmUp = std::chrono::seconds(20);
    constexpr auto Measured = std::chrono::seconds(10);
    const double measured = std::chrono::duration<double>(Measured).count();
    std::printf("== slow reader on a shared line of %d KB/s (--single-line --bytes-per-second %d)\n", LineRate / 1024,
                LineRate);

    // Endless downloads; the first byte says whose, so that the slow reader's share is counted.
    std::atomic<std::size_t> sentToSlow{0};
    TTestServer target([&](engine::TSocket& s) {
        char reader = 0;
        if (s.Receive(&reader, 1) != 1)
            return;
        static const std::string block = RandomBytes(16 << 10, 9);
        for (;;) {
            const int k = s.Send(block.data(), static_cast<int>(block.size()));
            if (k <= 0)
                return;
            if (reader == 'S')
                sentToSlow += static_cast<std::size_t>(k);
        }
    });

    // What the system itself takes in for a reader that does not read: the floor of any relay.
    std::size_t buffered = 0;
    {
        TReader slow(target.Port(), true);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        buffered = sentToSlow.exchange(0);
    }

    TPeer relay =
        Tardigo("tardigo", {"--single-line", "--bytes-per-second", std::to_string(LineRate)}).Start(target.Port());
    {
        TReader alone(relay.Port, false);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const std::size_t from = alone.Bytes();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        std::printf("one client alone: %.1f KB/s\n", static_cast<double>(alone.Bytes() - from) / 3 / 1024);
    }
    sentToSlow = 0;
    auto slow = std::make_unique<TReader>(relay.Port, true);
    std::vector<std::unique_ptr<TReader>> fast;
    for (int i = 0; i < FastReaders; ++i)
        fast.push_back(std::make_unique<TReader>(relay.Port, false));
    std::this_thread::sleep_for(WarmUp);
    std::vector<std::size_t> from;
    for (const auto& reader : fast)
        from.push_back(reader->Bytes());
    const std::size_t slowFrom = sentToSlow.load();
    std::this_thread::sleep_for(Measured);
    std::printf("three clients beside one that reads 1 byte/s, over %.0f s after %lld s:", measured,
                static_cast<long long>(WarmUp.count()));
    double sum = 0;
    for (std::size_t i = 0; i < fast.size(); ++i) {
        const double rate = static_cast<double>(fast[i]->Bytes() - from[i]) / measured / 1024;
        sum += rate;
        std::printf("  %.1f", rate);
    }
    std::printf(" KB/s\n  sum %.1f KB/s = %.2f of the line\n", sum, sum * 1024 / LineRate);
    std::printf("the target sent for the slow reader: %zu KB after %lld s, %zu KB after %lld s "
                "(the system alone takes %zu KB)\n",
                slowFrom / 1024, static_cast<long long>(WarmUp.count()), sentToSlow.load() / 1024,
                static_cast<long long>((WarmUp + Measured).count()), buffered / 1024);
}

// Serves each client with Serve_ from a few threads that block in accept, so that hundreds of
// thousands of short connections need no thread each, and a burst of thousands is taken in faster
// than the relays under test pass it on: the target is never what a figure measures.
class TAcceptingServer {
public:
    // serve says whether to hold the connection open (until the server ends) or to close it.
    explicit TAcceptingServer(std::function<bool(const engine::TSocket&)> serve) : Serve_(std::move(serve))
    {
        for (int i = 0; i < 8; ++i)
            Threads_.emplace_back([this] { Accept(); });
    }
    ~TAcceptingServer()
    {
        Stop_ = true;
        Listener_.Shutdown(); // wakes every accept
        for (std::thread& thread : Threads_)
            thread.join();
    }
    TAcceptingServer(const TAcceptingServer&) = delete;
    TAcceptingServer& operator=(const TAcceptingServer&) = delete;
    int Port() const { return Listener_.LocalPort(); }

private:
    void Accept()
    {
        std::vector<engine::TSocket> held;
        while (!Stop_) {
            int error = 0;
            engine::TSocket s = Listener_.Accept(error);
            if (s.Valid() && Serve_(s))
                held.push_back(std::move(s));
        }
    }
    std::function<bool(const engine::TSocket&)> Serve_;
    engine::TSocket Listener_ = engine::TSocket::Listen(0, SOMAXCONN, "127.0.0.1");
    std::atomic<bool> Stop_{false};
    std::vector<std::thread> Threads_;
};

// A four-byte request, a four-byte answer, and the target closes.
bool Pong(const engine::TSocket& s)
{
    SetIdleLimit(s);
    if (ReceiveExactly(s, 4) == "ping")
        s.Send("pong", 4);
    return false;
}

// A one-byte greeting, and the connection stays.
bool Greet(const engine::TSocket& s)
{
    s.Send("g", 1);
    return true;
}

struct TCount {
    long Served = 0;
    long Failed = 0;
    double Seconds = 0;
};

TCount ConnectionsPerSecond(int port)
{
    std::atomic<long> served{0};
    std::atomic<long> failed{0};
    const auto start = Clock::now();
    const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(Seconds));
    std::vector<std::thread> clients;
    for (int i = 0; i < Parallel; ++i) {
        clients.emplace_back([&] {
            while (Clock::now() < until) {
                try {
                    const engine::TSocket s = ConnectTo(port);
                    SetIdleLimit(s);
                    SendAll(s, "ping");
                    if (ReceiveUntilClose(s) == "pong")
                        ++served;
                    else
                        ++failed;
                } catch (const std::runtime_error&) {
                    ++failed;
                }
            }
        });
    }
    for (std::thread& client : clients)
        client.join();
    return {served.load(), failed.load(), Elapsed(start, Clock::now())};
}

// "   tardigo / haproxy 0.25": how far tardigo's figure is from a peer's; blank on tardigo's own row
// and when tardigo has none.
std::string Ratio(const std::string& name, double tardigo, double theirs)
{
    if (name == "tardigo" || tardigo == 0)
        return {};
    char text[64];
    std::snprintf(text, sizeof text, "   tardigo / %s %.2f", name.c_str(), tardigo / theirs);
    return text;
}

// The system's count of connections dropped because a listener's queue was full. A dropped
// connect is tried again after a second, which then dominates a burst's time.
long ListenOverflows()
{
    std::ifstream netstat("/proc/net/netstat");
    std::string names;
    std::string values;
    while (std::getline(netstat, names) && std::getline(netstat, values)) {
        if (!names.starts_with("TcpExt:"))
            continue;
        std::istringstream name(names);
        std::istringstream value(values);
        std::string n;
        std::string v;
        while (name >> n && value >> v) {
            if (n == "ListenOverflows")
                return std::stol(v);
        }
    }
    return 0;
}

void Connections()
{
    std::printf("== connections per second: connect, 4-byte request, 4-byte answer, close; %d at once, %.0f s\n",
                Parallel, Seconds);
    double tardigo = 0;
    for (const TPeerKind& kind : Installed({Tardigo("tardigo"), Haproxy(), Direct()})) {
        TAcceptingServer target(Pong);
        TPeer peer = kind.Start(target.Port());
        const TCount c = ConnectionsPerSecond(peer.Port);
        const double rate = static_cast<double>(c.Served) / c.Seconds;
        if (kind.Name == "tardigo")
            tardigo = rate;
        std::printf("  %-10s %9.0f /s   served %7ld  failed %5ld%s\n", kind.Name.c_str(), rate, c.Served, c.Failed,
                    Ratio(kind.Name, tardigo, rate).c_str());
    }
}

// Whether this process may hold at least needed descriptors; the peers started afterwards inherit it.
bool RaiseFileLimit(rlim_t needed)
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= needed;
}

void Concurrent()
{
    constexpr int Clients = 5000;
    std::printf("== %d concurrent connects: seconds until every client has the target's greeting\n", Clients);
    // Both ends of every connection live in this process, and the relay's two in its own.
    if (!RaiseFileLimit(2 * Clients + 1000)) {
        std::printf("  skipped: the descriptor limit cannot be raised to %d\n", 2 * Clients + 1000);
        return;
    }
    double tardigo = 0;
    for (const TPeerKind& kind : Installed({Tardigo("tardigo"), Haproxy(), Direct()})) {
        TAcceptingServer target(Greet);
        TPeer peer = kind.Start(target.Port());
        const long overflowsBefore = ListenOverflows();
        const TBurstResult c = ConnectBurst(peer.Port, Clients, "g", 60);
        if (kind.Name == "tardigo")
            tardigo = c.Seconds;
        std::printf("  %-10s %6.2f s   served %5ld  failed %5ld  queue overflows %5ld%s\n", kind.Name.c_str(),
                    c.Seconds, c.Served, c.Failed, ListenOverflows() - overflowsBefore,
                    Ratio(kind.Name, tardigo, c.Seconds).c_str());
    }
}

void Throughput()
{
    constexpr std::size_t Size = std::size_t{1} << 30;
    constexpr int Rounds = 5;
    std::printf("== full speed: 1 GiB through one connection, MB/s (10^6 bytes), median of %d rounds taken in turn\n",
                Rounds);
    TTestServer source([](engine::TSocket& s) { SendSome(s, Size); });
    const std::vector<TPeerKind> kinds = Installed({Tardigo("tardigo"), Haproxy(), Socat(), Direct()});
    std::vector<TPeer> peers;
    for (const TPeerKind& kind : kinds)
        peers.push_back(kind.Start(source.Port()));
    // In turn rather than one peer's rounds together, so that a noisy moment of the machine
    // spreads over every peer instead of blaming one.
    std::vector<std::vector<double>> rates(kinds.size());
    for (int round = 0; round < Rounds; ++round) {
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            const auto start = Clock::now();
            const TEnd got = ReadToEnd(ConnectTo(peers[i].Port));
            if (got.Bytes != Size)
                std::printf("  (%s: short transfer, %zu bytes, %s)\n", kinds[i].Name.c_str(), got.Bytes,
                            got.How.c_str());
            rates[i].push_back(static_cast<double>(got.Bytes) / Elapsed(start, Clock::now()) / 1e6);
        }
    }
    for (std::vector<double>& r : rates)
        std::sort(r.begin(), r.end());
    const double tardigo = rates.front()[Rounds / 2];
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const std::vector<double>& r = rates[i];
        std::printf("  %-10s %8.1f MB/s  (%.0f to %.0f)%s\n", kinds[i].Name.c_str(), r[Rounds / 2], r.front(), r.back(),
                    Ratio(kinds[i].Name, tardigo, r[Rounds / 2]).c_str());
    }
}

} // namespace

// A benchmark that meets an error ends with it, unhandled.
int main(int argc, char** argv) // NOLINT(bugprone-exception-escape)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::set<std::string> wanted;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc)
            Seconds = std::atof(argv[++i]);
        else if (arg == "--parallel" && i + 1 < argc)
            Parallel = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--relay" && i + 1 < argc)
            RelayProgram = argv[++i];
        else
            wanted.insert(arg);
    }
    if (!std::filesystem::exists(RelayProgram)) {
        std::fprintf(stderr, "edge_bench: %s is missing\n", RelayProgram.c_str());
        return 2;
    }
    const auto want = [&](const char* name) { return wanted.empty() || wanted.count(name) != 0; };
    if (want("transparency"))
        Transparency();
    if (want("slowreader"))
        SlowReader();
    if (want("connections"))
        Connections();
    if (want("concurrent"))
        Concurrent();
    if (want("throughput"))
        Throughput();
    return 0;
}
