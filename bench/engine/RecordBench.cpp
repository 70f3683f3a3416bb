// What the request record costs at full speed: 1 GiB over one mapped
// connection, and plain proxy requests each on a connection of its own, with
// tardigo-relay's record off and on (--record 10000), in alternating runs so
// that the machine's drift hits both alike.
// Usage: record_bench [--runs N] [--seconds S] [--relay PROGRAM]
#include "support/Bytes.h"
#include "support/ChildProcess.h"
#include "support/Loopback.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// MiB/s of one 1 GiB download through a mapping.
double Gigabyte(int target, bool record)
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
    return static_cast<double>(got) / seconds / 1048576;
}

// Plain requests per second through the proxy, each on a new connection, from 8 clients at once.
double RequestsPerSecond(int target, bool record)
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
    return static_cast<double>(done.load()) / Elapsed(start);
}

void Compare(const char* name, const char* unit, double (*measure)(int, bool), int target)
{
    std::vector<double> off;
    std::vector<double> on;
    for (int run = 0; run < Runs; ++run) {
        off.push_back(measure(target, false));
        on.push_back(measure(target, true));
    }
    const double a = Median(off);
    const double b = Median(on);
    std::printf("%-44s off %9.1f  on %9.1f %s   on/off %.3f (%+.1f %%)\n", name, a, b, unit, b / a, (b / a - 1) * 100);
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
    TTestServer answer([](engine::TSocket& s) {
        if (!ReceiveHead(s).empty())
            SendAll(s, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    });
    std::printf("== the request record's cost at full speed: medians of %d alternating runs\n", Runs);
    Compare("1 GiB over one mapped connection", "MiB/s", Gigabyte, source.Port());
    Compare("plain proxy requests, a connection each", "req/s", RequestsPerSecond, answer.Port());
    return 0;
}
