// The throughput of a long transfer over a lossy line, through the relay's
// own loop on a clock of the bench's own (so that a 20 MB transfer at 5 %
// loss takes seconds, not minutes, and its figure is exact), beside TCP's
// ceiling MSS / (RTT * sqrt(2p/3)).
// Usage: loss_bench [--megabytes N] [--rtt MS] [--seed N] [PERCENT...]
#include "support/ClockedMapping.h"
#include "support/Loopback.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace engine;
using namespace testsupport;

namespace {

struct TResult {
    double Seconds = 0;     // of the line's time
    double HalfSeconds = 0; // that the second half took: the rate once slow start is long over
    double RealSeconds = 0; // that the bench took
};

TResult Transfer(std::size_t bytes, int rttMs, double percent, std::uint32_t seed)
{
    const std::string chunk(64 * 1024, 'x');
    TTestServer target([&](TSocket& socket) {
        for (std::size_t sent = 0; sent < bytes; sent += chunk.size())
            SendAll(socket, std::string_view(chunk).substr(0, std::min(chunk.size(), bytes - sent)));
    });
    TEngineSettings settings;
    settings.Conditions.LatencyMs = rttMs;
    settings.Conditions.LossPercent = percent;
    settings.Conditions.Seed = seed;
    TClockedMapping mapping;
    if (!mapping.Start(target.Port(), settings))
        throw std::runtime_error("the relay did not start");
    TFakeRelayClock& clock = mapping.Clock();
    const auto began = std::chrono::steady_clock::now();
    TSocket client = ConnectTo(mapping.Port());
    std::size_t received = 0;
    std::vector<char> buffer(1 << 20);
    std::int64_t half = 0;
    const std::int64_t end = clock.RunUntil([&] {
        for (;;) {
            const ssize_t n = ::recv(client.Fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n <= 0)
                break;
            received += static_cast<std::size_t>(n);
        }
        if (half == 0 && received >= bytes / 2)
            half = clock.NowMicroseconds();
        return received >= bytes;
    });
    TResult result;
    // From the end of the connection's opening round trip.
    result.Seconds = static_cast<double>(end - T0 - std::int64_t{rttMs} * 1000) / 1e6;
    result.HalfSeconds = static_cast<double>(end - half) / 1e6;
    result.RealSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    client.Close();
    mapping.Stop();
    return result;
}

} // namespace

int main(int argc, char** argv) // NOLINT(bugprone-exception-escape)
{
    std::size_t megabytes = 20;
    int rttMs = 100;
    std::uint32_t seed = 1;
    std::vector<double> percents;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--megabytes" && i + 1 < argc)
            megabytes = std::stoul(argv[++i]);
        else if (arg == "--rtt" && i + 1 < argc)
            rttMs = std::stoi(argv[++i]);
        else if (arg == "--seed" && i + 1 < argc)
            seed = static_cast<std::uint32_t>(std::stoul(argv[++i]));
        else
            percents.push_back(std::stod(arg));
    }
    if (percents.empty())
        percents = {0.1, 0.5, 1, 2, 5};
    const std::size_t bytes = megabytes * 1000 * 1000;
    std::printf("%zu MB at a %d ms round trip, unlimited rate, seed %u\n", megabytes, rttMs, seed);
    std::printf("%8s %12s %14s %12s %8s %12s %10s\n", "loss %", "kB/s", "2nd half kB/s", "ceiling kB/s", "ratio",
                "2nd half", "bench s");
    for (const double p : percents) {
        const TResult r = Transfer(bytes, rttMs, p, seed);
        const double rate = static_cast<double>(bytes) / r.Seconds;
        const double ceiling = 1460.0 / (rttMs / 1000.0 * std::sqrt(2 * p / 100 / 3));
        const double halfRate = static_cast<double>(bytes) / 2 / r.HalfSeconds;
        std::printf("%8.2f %12.1f %14.1f %12.1f %8.3f %12.3f %10.1f\n", p, rate / 1000, halfRate / 1000, ceiling / 1000,
                    rate / ceiling, halfRate / ceiling, r.RealSeconds);
        std::fflush(stdout);
    }
    return 0;
}
