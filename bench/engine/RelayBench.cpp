// Measures the relay against its targets: throughput beside socat, throttle
// accuracy at every preset, the shared line, and memory per idle client.
// Usage: relay_bench [throughput] [accuracy] [singleline] [memory] [--seconds S] [--only CAPTION-PART]
#include "engine/SpeedPresets.h"
#include "support/ChildProcess.h"
#include "support/Loopback.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <set>
#include <thread>

using namespace testsupport;
using Clock = std::chrono::steady_clock;

namespace {

const std::string RelayProgram = TARDIGO_RELAY_PROGRAM;
double Seconds = 5.0;
std::string Only; // measure only the presets whose caption contains this

double Elapsed(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

int FreePort()
{
    engine::TSocket probe = engine::TSocket::Listen(0, 1);
    return probe.LocalPort();
}

engine::TSocket ConnectWhenReady(int port)
{
    for (int i = 0;; ++i) {
        try {
            return ConnectTo(port);
        } catch (const engine::ESocketError&) {
            if (i > 200)
                throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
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
    static TRelayProcess Socat(int target)
    {
        TRelayProcess relay;
        relay.Port = FreePort();
        relay.Process = std::make_unique<TChildProcess>(
            "/usr/bin/socat", std::vector<std::string>{"TCP4-LISTEN:" + std::to_string(relay.Port) + ",fork,reuseaddr,backlog=128,bind=127.0.0.1",
                                                       "TCP4:127.0.0.1:" + std::to_string(target)});
        ConnectWhenReady(relay.Port).Close();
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
    const TCase cases[] = {{"1 connection, 1 GiB", 1, std::size_t{1} << 30}, {"50 connections, 20 MiB each", 50, 20 << 20}};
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

void SingleLine()
{
    const auto preset = *engine::FindSpeedPreset("Broadband 256kb/s");
    const auto each = static_cast<std::size_t>(preset.BytesPerSecond * Seconds / 4);
    TTestServer source([&](engine::TSocket& s) { Source(s, each); });
    TRelayProcess relay = TRelayProcess::Tardigo(source.Port(), {"--speed", std::string(preset.Caption), "--single-line"});
    std::vector<std::future<TTransfer>> clients;
    for (int i = 0; i < 4; ++i)
        clients.push_back(std::async(std::launch::async, [&] { return Drain(ConnectTo(relay.Port)); }));
    std::vector<TTransfer> done;
    for (auto& c : clients)
        done.push_back(c.get());
    auto first = done.front().First;
    auto last = done.front().Last;
    std::size_t bytes = 0;
    std::size_t firstChunk = done.front().FirstChunk;
    for (const TTransfer& t : done) {
        if (t.First < first) {
            first = t.First;
            firstChunk = t.FirstChunk;
        }
        last = std::max(last, t.Last);
        bytes += t.Bytes;
    }
    const double sum = static_cast<double>(bytes - firstChunk) / Elapsed(first, last);
    std::printf("== single line: 4 clients at %s: sum / line speed = %.4f\n", std::string(preset.Caption).c_str(),
                sum / preset.BytesPerSecond);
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

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::set<std::string> wanted;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc)
            Seconds = std::atof(argv[++i]);
        else if (arg == "--only" && i + 1 < argc)
            Only = argv[++i];
        else
            wanted.insert(arg);
    }
    const auto want = [&](const char* name) { return wanted.empty() || wanted.count(name) != 0; };
    if (want("throughput"))
        Throughput();
    if (want("accuracy"))
        Accuracy();
    if (want("singleline"))
        SingleLine();
    if (want("memory"))
        Memory();
    return 0;
}
