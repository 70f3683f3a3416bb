// What the request record costs at full speed: 1 GiB over one mapped
// connection, and plain proxy requests each on a connection of its own, with
// tardigo-relay's record off and on (--record 10000), in alternating runs so
// that the machine's drift hits both alike.
// Usage: record_bench [--runs N] [--seconds S] [--relay PROGRAM]
#include "support/Bytes.h"
#include "support/ChildProcess.h"
#include "support/Loopback.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;
using Clock = std::chrono::steady_clock;

namespace {

std::string RelayProgram = TARDIGO_RELAY_PROGRAM;
int Runs = 5;
double Seconds = 4.0;

double Elapsed(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

struct TRelay {
    std::unique_ptr<TChildProcess> Process;
    int Port = 0;

    TRelay(std::vector<std::string> args, bool record)
    {
        args.insert(args.end(), {"--listen", "0"});
        if (record)
            args.insert(args.end(), {"--record", "10000"});
        Process = std::make_unique<TChildProcess>(RelayProgram, args);
        const std::string line = Process->ReadLine();
        Port = std::atoi(line.c_str() + std::string("Listening on port ").size());
    }
};

// The CPU seconds (user and system) that a process has used so far.
double CpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14)
            ticks += std::stod(field);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One measure: what the client saw, and the relay's CPU seconds for it.
struct TFigure {
    double Rate = 0;
    double Cpu = 0;
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// MiB/s of one 1 GiB download through a mapping, and the relay's CPU seconds per GiB.
TFigure Gigabyte(int target, bool record)
{
    TRelay relay({"--port", std::to_string(target), "--no-vhost"}, record);
    const engine::TSocket client = ConnectTo(relay.Port);
    std::vector<char> buffer(1 << 20);
    std::size_t got = 0;
    const auto start = Clock::now();
    for (;;) {
        const int k = client.Receive(buffer.data(), static_cast<int>(buffer.size()));
        if (k <= 0)
            break;
        got += static_cast<std::size_t>(k);
    }
    const double seconds = Elapsed(start);
    if (got != std::size_t{1} << 30)
        std::fprintf(stderr, "short transfer: %zu\n", got);
    return {static_cast<double>(got) / seconds / 1048576, CpuSeconds(relay.Process->Pid())};
}

// Plain requests per second through the proxy, each on a new connection, from 8 clients at once, and the
// relay's CPU milliseconds per request.
TFigure RequestsPerSecond(int target, bool record)
{
    TRelay relay({"--proxy"}, record);
    const std::string request =
        "GET http://127.0.0.1:" + std::to_string(target) + "/x HTTP/1.1\r\nConnection: close\r\n\r\n";
    std::atomic<long> done{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    const auto start = Clock::now();
    for (int i = 0; i < 8; ++i) {
        clients.emplace_back([&] {
            while (!stop.load()) {
                const engine::TSocket client = ConnectTo(relay.Port);
                SendAll(client, request);
                if (!ReceiveUntilClose(client).empty())
                    ++done;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(Seconds));
    stop = true;
    for (std::thread& t : clients)
        t.join();
    const double seconds = Elapsed(start);
    const double cpu = CpuSeconds(relay.Process->Pid());
    return {static_cast<double>(done.load()) / seconds, cpu * 1000 / static_cast<double>(std::max(done.load(), 1L))};
}

void Line(const char* name, const char* unit, const std::vector<double>& off, const std::vector<double>& on)
{
    const double a = Median(off);
    const double b = Median(on);
    std::printf("%-26s off %9.3f  on %9.3f %-7s on/off %.3f (%+.1f %%)\n", name, a, b, unit, b / a, (b / a - 1) * 100);
}

// The client's rate and the relay's CPU, each the median of the runs; the
// CPU is the steadier figure on a busy machine, where the wall time drifts.
void Compare(const char* name, const char* unit, const char* cpuUnit, TFigure (*measure)(int, bool), int target)
{
    std::vector<double> rateOff, rateOn, cpuOff, cpuOn;
    for (int run = 0; run < Runs; ++run) {
        const TFigure off = measure(target, false);
        const TFigure on = measure(target, true);
        rateOff.push_back(off.Rate);
        rateOn.push_back(on.Rate);
        cpuOff.push_back(off.Cpu);
        cpuOn.push_back(on.Cpu);
    }
    std::printf("%s\n", name);
    Line("  what the client saw", unit, rateOff, rateOn);
    Line("  the relay's CPU", cpuUnit, cpuOff, cpuOn);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) // NOLINT(bugprone-exception-escape)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc)
            Runs = std::atoi(argv[++i]);
        else if (arg == "--seconds" && i + 1 < argc)
            Seconds = std::atof(argv[++i]);
        else if (arg == "--relay" && i + 1 < argc)
            RelayProgram = argv[++i];
    }
    const std::string block = RandomBytes(1 << 20, 5);
    TTestServer source([&](engine::TSocket& s) {
        try {
            for (int i = 0; i < 1024; ++i)
                SendAll(s, block);
        } catch (const std::runtime_error&) {}
    });
    // Thousands of short clients: served by a few threads of its own, not a thread each.
    const engine::TSocket listener = engine::TSocket::Listen(0, 1024);
    std::atomic<bool> over{false};
    std::vector<std::thread> answering;
    for (int i = 0; i < 4; ++i) {
        answering.emplace_back([&] {
            while (!over.load()) {
                if (!listener.WaitAcceptable(20))
                    continue;
                int error = 0;
                engine::TSocket s = listener.Accept(error);
                if (s.Valid() && !ReceiveHead(s).empty())
                    SendAll(s, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
            }
        });
    }
    std::printf("== the request record's cost at full speed: medians of %d alternating runs\n", Runs);
    Compare("1 GiB over one mapped connection", "MiB/s", "s/GiB", Gigabyte, source.Port());
    Compare("plain proxy requests, a connection each", "req/s", "ms/req", RequestsPerSecond, listener.LocalPort());
    over = true;
    for (std::thread& t : answering)
        t.join();
    return 0;
}
