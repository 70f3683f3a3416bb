// Measures the relay against its targets: throughput beside socat, throttle
// accuracy at every preset, long keep-alive connections, the shared line at
// every preset, how fast it stops, a burst of clients, and memory per idle client.
// Usage: relay_bench [throughput] [accuracy] [keepalive] [singleline] [stop] [burst] [memory]
//                    [--seconds S] [--only CAPTION-PART] [--relay PROGRAM]
// --relay measures another build of tardigo-relay (an older one, for before/after figures).
#include "ClientBurst.h"
#include "engine/line/SpeedPresets.h"
#include "support/Bytes.h"
#include "support/ChildProcess.h"
#include "support/Loopback.h"
#include "support/Wait.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <set>
#include <thread>

using namespace testsupport;
using Clock = std::chrono::steady_clock;

namespace {

std::string RelayProgram = TARDIGO_RELAY_PROGRAM;
double Seconds = 5.0;
std::string Only; // measure only the presets whose caption contains this

double Elapsed(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// A relay under test: tardigo-relay or socat, in a process of its own.
struct TRelayProcess {
    std::unique_ptr<TChildProcess> Process;
    int Port = 0;

    static TRelayProcess Tardigo(int target, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"--listen", "0", "--port", std::to_string(target), "--no-vhost"};
        args.insert(args.end(), extra.begin(), extra.end());
        TRelayProcess relay;
        relay.Process = std::make_unique<TChildProcess>(RelayProgram, args);
        const std::string line = relay.Process->ReadLine();
        relay.Port = std::atoi(line.c_str() + std::string("Listening on port ").size());
        return relay;
    }
    static TRelayProcess Socat(int target, int backlog = 128)
    {
        TRelayProcess relay;
        relay.Process = std::make_unique<TChildProcess>(
            "/usr/bin/socat", std::vector<std::string>{
                                  "TCP4-LISTEN:0,fork,reuseaddr,backlog=" + std::to_string(backlog) + ",bind=127.0.0.1",
                                  "TCP4:127.0.0.1:" + std::to_string(target)});
        // socat does not say which port it picked; the system does.
        relay.Port = WaitForListeningPort(relay.Process->Pid());
        if (relay.Port == 0)
            throw std::runtime_error("socat did not start listening");
        return relay;
    }
};

// Sends size bytes to each client, then closes.
void Source(engine::TSocket& socket, std::size_t size)
{
    static const std::string block = RandomBytes(1 << 20, 3);
    std::size_t sent = 0;
    try {
        while (sent < size) {
            const std::size_t n = std::min(block.size(), size - sent);
            SendAll(socket, std::string_view(block.data(), n));
            sent += n;
        }
    } catch (const std::runtime_error&) {
        // The client went away (socat's readiness probe does).
    }
}

// What a receiver saw: the bytes, and the bursts in which they came. The
// relay hands on one chunk at a time, so a burst is one chunk of the line.
struct TTransfer {
    std::size_t Bytes = 0;
    std::size_t FirstChunk = 0;
    Clock::time_point First, Last;
    struct TBurst {
        Clock::time_point Start;
        std::size_t Bytes;
    };
    std::vector<TBurst> Bursts;
};

TTransfer Drain(const engine::TSocket& socket, std::size_t limit = SIZE_MAX)
{
    TTransfer t;
    std::vector<char> buffer(1 << 20);
    while (t.Bytes < limit) {
        const int k = socket.Receive(buffer.data(), static_cast<int>(buffer.size()));
        if (k <= 0)
            break;
        const auto now = Clock::now();
        if (t.Bytes == 0) {
            t.First = now;
            t.FirstChunk = static_cast<std::size_t>(k);
        }
        if (t.Bursts.empty() || now - t.Last > std::chrono::microseconds(500))
            t.Bursts.push_back({now, 0});
        t.Bursts.back().Bytes += static_cast<std::size_t>(k);
        t.Last = now;
        t.Bytes += static_cast<std::size_t>(k);
    }
    return t;
}

// Bytes per second over the whole download, from connect to last byte.
double Download(int port, int clients, std::size_t each)
{
    const auto start = Clock::now();
    std::vector<std::future<std::size_t>> done;
    for (int i = 0; i < clients; ++i)
        done.push_back(std::async(std::launch::async, [&] { return Drain(ConnectTo(port)).Bytes; }));
    std::size_t total = 0;
    for (auto& d : done)
        total += d.get();
    if (total != each * static_cast<std::size_t>(clients))
        std::fprintf(stderr, "short transfer: %zu of %zu\n", total, each * static_cast<std::size_t>(clients));
    return static_cast<double>(total) / Elapsed(start, Clock::now());
}

void Throughput()
{
    std::puts("== full-speed throughput (MiB/s), tardigo-relay beside socat");
    struct TCase {
        const char* Name;
        int Clients;
        std::size_t Each;
    };
    const TCase cases[] = {{"1 connection, 1 GiB", 1, std::size_t{1} << 30},
                           {"50 connections, 20 MiB each", 50, 20 << 20}};
    for (const TCase& c : cases) {
        TTestServer source([&](engine::TSocket& s) { Source(s, c.Each); });
        TRelayProcess tardigo = TRelayProcess::Tardigo(source.Port());
        const double ours = Download(tardigo.Port, c.Clients, c.Each);
        TRelayProcess socat = TRelayProcess::Socat(source.Port());
        const double theirs = Download(socat.Port, c.Clients, c.Each);
        std::printf("%-30s tardigo %8.1f   socat %8.1f   ratio %.2f\n", c.Name, ours / 1048576, theirs / 1048576,
                    ours / theirs);
    }
}

// Achieved speed from the bursts' arrival times. A download chunk arrives
// after its line time has passed, so the time between the first and the last
// burst is the line time of all bursts but the first; an upload chunk is
// passed on before its line time, so it is that of all bursts but the last.
double Rate(const TTransfer& t, bool download)
{
    if (t.Bursts.size() < 2)
        return 0;
    const double span = Elapsed(t.Bursts.front().Start, t.Bursts.back().Start);
    const std::size_t left = download ? t.Bursts.front().Bytes : t.Bursts.back().Bytes;
    return static_cast<double>(t.Bytes - left) / span;
}

void Accuracy()
{
    std::printf("== throttle accuracy: achieved / preset speed, about %.0f s each way\n", Seconds);
    bool started = false;
    for (const engine::TSpeedPreset& preset : engine::SpeedPresets) {
        started = started || preset.Caption == "Serial (1200bps)";
        if (!started || preset.BytesPerSecond == 0 || std::string(preset.Caption).find(Only) == std::string::npos)
            continue;
        const auto bytes = static_cast<std::size_t>(preset.BytesPerSecond * Seconds);
        const std::vector<std::string> speed = {"--speed", std::string(preset.Caption)};

        TTestServer source([&](engine::TSocket& s) { Source(s, bytes); });
        TRelayProcess down = TRelayProcess::Tardigo(source.Port(), speed);
        const TTransfer got = Drain(ConnectTo(down.Port));

        std::promise<TTransfer> sunk;
        TTestServer sink([&](engine::TSocket& s) { sunk.set_value(Drain(s, bytes)); });
        TRelayProcess up = TRelayProcess::Tardigo(sink.Port(), speed);
        engine::TSocket client = ConnectTo(up.Port);
        std::thread writer([&] { Source(client, bytes); });
        const TTransfer put = sunk.get_future().get();
        writer.join();

        std::printf("%-26s %9d B/s   down %.4f   up %.4f\n", std::string(preset.Caption).c_str(), preset.BytesPerSecond,
                    Rate(got, true) / preset.BytesPerSecond, Rate(put, false) / preset.BytesPerSecond);
        std::fflush(stdout);
    }
}

void RaiseFileLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// Waits up to limit seconds for the child to end, without reaping it: the
// seconds it took, or -1 when it still runs.
double SecondsUntilExit(pid_t pid, double limit)
{
    const auto start = Clock::now();
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd p{fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(limit * 1000));
    ::close(fd);
    return rc > 0 ? Elapsed(start, Clock::now()) : -1;
}

// One connection: many one-byte exchanges with short pauses, as a chatty
// keep-alive client makes them, then a download on the same connection.
void KeepAlive()
{
    std::puts("== keep-alive: download speed / line speed after many one-byte exchanges with 3 ms pauses");
    struct TCase {
        const char* Caption;
        int Exchanges;
        double DownloadSeconds;
    };
    const TCase cases[] = {{"Broadband 256kb/s", 0, 4},
                           {"Broadband 256kb/s", 1500, 4},
                           {"Modem (56k)", 3000, 8},
                           {"Broadband 1024kb/s", 1500, 4},
                           {"LAN (10Mb/s)", 1500, 2}};
    for (const TCase& c : cases) {
        if (std::string(c.Caption).find(Only) == std::string::npos)
            continue;
        const auto preset = *engine::FindSpeedPreset(c.Caption);
        const auto bytes = static_cast<std::size_t>(preset.BytesPerSecond * c.DownloadSeconds);
        TTestServer target([&](engine::TSocket& s) {
            char request = 0;
            while (s.Receive(&request, 1) == 1) {
                if (request == 'D') {
                    Source(s, bytes);
                    return;
                }
                SendAll(s, "a");
            }
        });
        TRelayProcess relay = TRelayProcess::Tardigo(target.Port(), {"--speed", c.Caption});
        engine::TSocket client = ConnectTo(relay.Port);
        for (int i = 0; i < c.Exchanges; ++i) {
            SendAll(client, "x");
            ReceiveExactly(client, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        const auto start = Clock::now();
        SendAll(client, "D");
        const TTransfer t = Drain(client, bytes);
        const double lineTime = static_cast<double>(bytes) / preset.BytesPerSecond;
        std::printf("%-22s after %4d exchanges: %7zu bytes in %6.2f s (line %5.2f s)   speed / line %.3f\n", c.Caption,
                    c.Exchanges, t.Bytes, Elapsed(start, t.Last), lineTime, lineTime / Elapsed(start, t.Last));
    }
}

// The sum over several clients' transfers on one line, from the bursts in
// which each received its bytes (see Rate).
double SumRate(const std::vector<TTransfer>& all, bool download)
{
    Clock::time_point first = Clock::time_point::max();
    Clock::time_point last = Clock::time_point::min();
    std::size_t bytes = 0;
    std::size_t left = 0;
    for (const TTransfer& t : all) {
        if (t.Bursts.empty())
            continue;
        bytes += t.Bytes;
        if (t.Bursts.front().Start < first) {
            first = t.Bursts.front().Start;
            if (download)
                left = t.Bursts.front().Bytes;
        }
        if (t.Bursts.back().Start > last) {
            last = t.Bursts.back().Start;
            if (!download)
                left = t.Bursts.back().Bytes;
        }
    }
    return last > first ? static_cast<double>(bytes - left) / Elapsed(first, last) : 0;
}

// Clients at once on one shared line, each downloading (or uploading) its share.
double SharedLine(const engine::TSpeedPreset& preset, int clients, bool download)
{
    const std::size_t chunk = static_cast<std::size_t>(std::min(preset.BytesPerSecond, 32768));
    const std::size_t each = std::max(static_cast<std::size_t>(preset.BytesPerSecond * Seconds / clients), chunk);
    const std::vector<std::string> args = {"--speed", std::string(preset.Caption), "--single-line"};
    std::vector<TTransfer> done;
    if (download) {
        TTestServer source([&](engine::TSocket& s) { Source(s, each); });
        TRelayProcess relay = TRelayProcess::Tardigo(source.Port(), args);
        std::vector<std::future<TTransfer>> running;
        for (int i = 0; i < clients; ++i)
            running.push_back(std::async(std::launch::async, [&] { return Drain(ConnectTo(relay.Port)); }));
        for (auto& r : running)
            done.push_back(r.get());
    } else {
        std::mutex lock;
        std::condition_variable allIn;
        TTestServer sink([&](engine::TSocket& s) {
            TTransfer t = Drain(s, each);
            std::lock_guard guard(lock);
            done.push_back(std::move(t));
            allIn.notify_all();
        });
        TRelayProcess relay = TRelayProcess::Tardigo(sink.Port(), args);
        std::vector<engine::TSocket> sockets;
        std::vector<std::thread> writers;
        for (int i = 0; i < clients; ++i)
            sockets.push_back(ConnectTo(relay.Port));
        for (engine::TSocket& s : sockets)
            writers.emplace_back([&s, each] { Source(s, each); });
        {
            std::unique_lock guard(lock);
            allIn.wait(guard, [&] { return done.size() == static_cast<std::size_t>(clients); });
        }
        for (std::thread& w : writers)
            w.join();
    }
    std::size_t total = 0;
    for (const TTransfer& t : done)
        total += t.Bytes;
    if (total != each * static_cast<std::size_t>(clients))
        std::fprintf(stderr, "short transfer: %zu of %zu\n", total, each * static_cast<std::size_t>(clients));
    return SumRate(done, download) / preset.BytesPerSecond;
}

void SingleLine()
{
    std::printf("== single line: sum of all clients / line speed, about %.0f s of line each\n", Seconds);
    std::printf("%-26s %8s   %-15s %-15s %-15s\n", "", "", "1 client", "4 clients", "16 clients");
    std::printf("%-26s %8s   %-15s %-15s %-15s\n", "", "B/s", "down   up", "down   up", "down   up");
    for (const engine::TSpeedPreset& preset : engine::SpeedPresets) {
        if (preset.BytesPerSecond == 0 || std::string(preset.Caption).find(Only) == std::string::npos)
            continue;
        std::printf("%-26s %8d  ", std::string(preset.Caption).c_str(), preset.BytesPerSecond);
        for (const int clients : {1, 4, 16})
            std::printf(" %.4f %.4f ", SharedLine(preset, clients, true), SharedLine(preset, clients, false));
        std::printf("\n");
    }
}

// From SIGINT to the end of the process, while the relay is busy.
void Stop()
{
    std::puts("== stop: seconds from SIGINT to the end of tardigo-relay");
    RaiseFileLimit();
    constexpr double Limit = 150;
    {
        constexpr int Clients = 100;
        TTestServer source([](engine::TSocket& s) { Source(s, 1 << 20); });
        TRelayProcess relay = TRelayProcess::Tardigo(source.Port(), {"--speed", "Serial (75bps)", "--single-line"});
        std::vector<engine::TSocket> clients;
        for (int i = 0; i < Clients; ++i)
            clients.push_back(ConnectTo(relay.Port));
        WaitUntil([&] { return source.Accepted() == Clients; }, std::chrono::seconds(30));
        std::this_thread::sleep_for(std::chrono::seconds(1)); // every worker into its relay loop
        relay.Process->Signal(SIGINT);
        const double took = SecondsUntilExit(relay.Process->Pid(), Limit);
        std::printf("%d clients downloading on a shared Serial (75bps) line: %s\n", Clients,
                    took < 0 ? "still running after 150 s" : (std::to_string(took) + " s").c_str());
    }
    {
        // The target never reads; a client pushed 10 MB into it at full speed.
        THoldingServer stuck;
        TRelayProcess relay = TRelayProcess::Tardigo(stuck.Port());
        engine::TSocket client = ConnectTo(relay.Port);
        std::thread pusher([&] {
            try {
                SendAll(client, std::string(10 << 20, 'x'));
            } catch (const std::runtime_error&) {
                // The relay closed the connection: what stopping should do.
            }
        });
        std::this_thread::sleep_for(std::chrono::seconds(1)); // every buffer on the way filled
        relay.Process->Signal(SIGINT);
        const double took = SecondsUntilExit(relay.Process->Pid(), Limit);
        std::printf("one client pushing 10 MB into a target that never reads: %s\n",
                    took < 0 ? "still running after 150 s" : (std::to_string(took) + " s").c_str());
        relay.Process.reset(); // kills it if it still runs
        client.Shutdown();
        pusher.join();
    }
}

void Burst()
{
    constexpr int Clients = 1000;
    std::printf("== burst: %d clients connect at once, each waits for the target's greeting\n", Clients);
    RaiseFileLimit();
    {
        THoldingServer target("hi");
        TRelayProcess tardigo = TRelayProcess::Tardigo(target.Port());
        const TBurstResult r = ConnectBurst(tardigo.Port, Clients, "hi", 120);
        std::printf("tardigo-relay                  served %4ld  failed %4ld  in %6.2f s\n", r.Served, r.Failed,
                    r.Seconds);
    }
    {
        THoldingServer target("hi");
        TRelayProcess socat = TRelayProcess::Socat(target.Port(), SOMAXCONN);
        const TBurstResult r = ConnectBurst(socat.Port, Clients, "hi", 120);
        std::printf("socat (backlog %d)           served %4ld  failed %4ld  in %6.2f s\n", SOMAXCONN, r.Served,
                    r.Failed, r.Seconds);
    }
}

long ResidentKiB(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

void Memory()
{
    constexpr int Clients = 1000;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    // The target accepts and holds connections without a thread each.
    engine::TSocket listener = engine::TSocket::Listen(0, 1024);
    std::vector<engine::TSocket> held;
    std::atomic<bool> stop{false};
    std::thread acceptor([&] {
        while (!stop) {
            if (!listener.WaitAcceptable(20))
                continue;
            int error = 0;
            engine::TSocket s = listener.Accept(error);
            if (s.Valid())
                held.push_back(std::move(s));
        }
    });
    TRelayProcess relay = TRelayProcess::Tardigo(listener.LocalPort());
    const int pid = relay.Process->Pid();
    std::vector<engine::TSocket> clients;
    clients.push_back(ConnectTo(relay.Port)); // one client first, so that the baseline has warmed up
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long before = ResidentKiB(pid);
    for (int i = 1; i <= Clients; ++i)
        clients.push_back(ConnectTo(relay.Port));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long after = ResidentKiB(pid);
    std::printf("== memory: %d idle clients added %ld KiB resident: %.1f KiB each\n", Clients, after - before,
                static_cast<double>(after - before) / Clients);
    clients.clear();
    relay.Process.reset();
    stop = true;
    acceptor.join();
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
        else if (arg == "--only" && i + 1 < argc)
            Only = argv[++i];
        else if (arg == "--relay" && i + 1 < argc)
            RelayProgram = argv[++i];
        else
            wanted.insert(arg);
    }
    const auto want = [&](const char* name) { return wanted.empty() || wanted.count(name) != 0; };
    if (want("throughput"))
        Throughput();
    if (want("accuracy"))
        Accuracy();
    if (want("keepalive"))
        KeepAlive();
    if (want("singleline"))
        SingleLine();
    if (want("stop"))
        Stop();
    if (want("burst"))
        Burst();
    if (want("memory"))
        Memory();
    return 0;
}
