// Measures the line conditions of tardigo-relay: the round trip that latency
// adds, throughput under latency, upload and download at their own rates at
// the same time, the spread of jitter, and the timing of pieces against the line.
// Usage: relay_conditions_bench [rtt] [throughput] [asymmetric] [jitter] [pieces] [--seconds S] [--relay PROGRAM]
#include "support/Bytes.h"
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/Loopback.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

using namespace testsupport;
using Clock = std::chrono::steady_clock;

namespace {

// Starts as the path compiled in through TARDIGO_RELAY_PROGRAM; main replaces it on --relay before
// any part runs.
std::string RelayProgram = TARDIGO_RELAY_PROGRAM;
// Scales the ping counts in RoundTrip and Jitter and the amounts of data in Both. Throughput and
// Pieces send fixed sizes, so --seconds leaves their length alone.
double Seconds = 3.0;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Retries every 10 ms while the connection is refused or fails otherwise. The attempts with i = 0
// to 200 are followed by a sleep and the next failure is rethrown, so a port that does not open
// gives up after about 2 s of sleeping.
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

// One relay process in front of a target port. The constructor blocks until the relay has printed
// its first line, so a finished TRelay has a port that the clients can use.
struct TRelay {
    std::unique_ptr<TChildProcess> Process;
    int Port = 0;
    explicit TRelay(int target, std::vector<std::string> extra)
    {
        // Port 0 lets the system choose a free port, so several relays can run at once, as in
        // Jitter. The options in extra come after these fixed ones.
        std::vector<std::string> args = {"--listen", "0", "--port", std::to_string(target), "--no-vhost"};
        args.insert(args.end(), extra.begin(), extra.end());
        Process = std::make_unique<TChildProcess>(RelayProgram, args);
        const std::string line = Process->ReadLine();
        // Skips the 18 characters of the prefix and reads the digits behind it: "Listening on port
        // 40123" gives 40123. This ties the bench to the exact wording of the relay's first line.
        Port = std::atoi(line.c_str() + std::string("Listening on port ").size());
    }
};

// Round trips of 64-byte pings through an echo target, after the first
// (which also pays for opening the connection).
std::vector<double> PingPong(int port, int count)
{
    engine::TSocket client = ConnectWhenReady(port);
    const std::string ping(64, 'p');
    SendAll(client, ping);
    ReceiveExactly(client, ping.size());
    std::vector<double> rtts;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        SendAll(client, ping);
        // A changed ping is reported but still timed, so the number of samples stays equal to
        // count.
        if (ReceiveExactly(client, ping.size()) != ping)
            std::fprintf(stderr, "ping came back changed\n");
        rtts.push_back(Ms(Clock::now() - start));
    }
    // The callers rely on this order: front() is the minimum, back() the maximum, and Median
    // indexes the middle.
    std::sort(rtts.begin(), rtts.end());
    return rtts;
}

// Needs a sorted list with at least one value. With an even count it takes the upper of the two
// middle values: for 200 pings that is index 100, the 101st smallest.
double Median(const std::vector<double>& sorted)
{
    return sorted[sorted.size() / 2];
}

void RoundTrip()
{
    std::puts("== added round trip: 64-byte ping-pong, median / minimum / maximum (ms); allowed: 1 ms + 1% of L");
    TTestServer echo(Echo);
    {
        // The inner scope destroys this relay before the first one with latency is created. Its
        // median shows what the relay and the loopback cost without any condition.
        TRelay plain(echo.Port(), {});
        const auto rtts = PingPong(plain.Port, 200);
        std::printf("L = 0 (no conditions)   median %7.3f\n", Median(rtts));
    }
    for (const int latency : {20, 100, 600}) {
        TRelay relay(echo.Port(), {"--latency", std::to_string(latency)});
        // Aims at Seconds of pings but takes at least 10. With 3 s, L = 20 gives 150 pings and L =
        // 100 gives 30, while L = 600 would give 5 and is raised to 10, which lasts about 6 s.
        const auto rtts = PingPong(relay.Port, std::max(10, static_cast<int>(Seconds * 1000 / latency)));
        // L counts for the whole round trip, not for each direction, so it is subtracted once. The
        // allowed error is 1 + L / 100: 1.2 ms at L = 20, 2 ms at 100 and 7 ms at 600.
        const double error = Median(rtts) - latency;
        std::printf("L = %3d ms  %3zu pings   median %8.3f  min %8.3f  max %8.3f   median - L %+6.3f  (%s)\n", latency,
                    rtts.size(), Median(rtts), rtts.front(), rtts.back(), error,
                    std::abs(error) <= 1 + latency / 100.0 ? "within" : "OUTSIDE");
    }
}

// Arrivals of one receiver: when, how many bytes.
struct TArrivals {
    // Guards Events, because on a single line several receiving threads add to the same object.
    // Add, Rate and Total each take it themselves, so a caller that already holds it must read
    // Events directly, as Pieces does; calling Rate there would lock the mutex twice.
    std::mutex Lock;
    std::vector<std::pair<Clock::time_point, std::size_t>> Events;
    void Add(std::size_t bytes)
    {
        std::lock_guard guard(Lock);
        Events.emplace_back(Clock::now(), bytes);
    }
    // Bytes per second after the first arrival: each arrival comes once its
    // bytes are through the line, so the first one's bytes are left out.
    double Rate()
    {
        std::lock_guard guard(Lock);
        std::sort(Events.begin(), Events.end());
        // One arrival spans no time, so there is nothing to divide by.
        if (Events.size() < 2)
            return 0;
        std::size_t bytes = 0;
        // Starts at 1 to leave out the first arrival. For 1000 bytes at 0 s, 500 at 1 s and 500 at
        // 2 s the result is 1000 / 2 = 500 bytes per second; counting the first arrival would give
        // 1000.
        for (std::size_t i = 1; i < Events.size(); ++i)
            bytes += Events[i].second;
        return static_cast<double>(bytes) /
               std::chrono::duration<double>(Events.back().first - Events.front().first).count();
    }
    std::size_t Total()
    {
        std::lock_guard guard(Lock);
        std::size_t bytes = 0;
        for (const auto& e : Events)
            bytes += e.second;
        return bytes;
    }
};

// Reads until size bytes are in or the connection ends, noting each read in arrivals. The content
// is compared once at the end, outside the timed reads, and a difference or a short stream is
// printed to stderr without stopping the bench.
void Receive(const engine::TSocket& socket, std::size_t size, TArrivals& arrivals, const std::string& expected)
{
    std::string got;
    std::vector<char> buffer(1 << 16);
    while (got.size() < size) {
        // Asks for no more than is still missing, so bytes beyond size stay in the socket for a
        // later read.
        const int k = socket.Receive(buffer.data(), static_cast<int>(std::min(buffer.size(), size - got.size())));
        if (k <= 0)
            break;
        arrivals.Add(static_cast<std::size_t>(k));
        got.append(buffer.data(), static_cast<std::size_t>(k));
    }
    if (got != expected)
        std::fprintf(stderr, "stream changed or short: %zu of %zu bytes\n", got.size(), size);
}

void Throughput()
{
    std::puts("== throughput under latency: 16 MiB at \"LAN (10Mb/s)\", L = 100 ms");
    // At 1310720 bytes per second these 16777216 bytes take 12.8 s, whatever --seconds says.
    constexpr std::size_t Size = 16 << 20;
    const std::string data = testsupport::RandomBytes(Size, 8);
    TTestServer source([&](engine::TSocket& s) {
        SendAll(s, data);
        // The handler stays with the connection after the last byte is sent instead of returning
        // at once.
        ReceiveUntilClose(s);
    });
    TRelay relay(source.Port(), {"--speed", "LAN (10Mb/s)", "--latency", "100"});
    TArrivals arrivals;
    // Taken before connecting, so the second figure includes the opening of the connection and the
    // latency. Rate() starts at the first arrival and leaves both out.
    const auto start = Clock::now();
    engine::TSocket client = ConnectWhenReady(relay.Port);
    Receive(client, Size, arrivals, data);
    const double whole = static_cast<double>(Size) / std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("line 1310720 bytes/s: after the first chunk %.4f of the line; from connect (with the handshake's "
                "round trip and the delay) %.4f\n",
                arrivals.Rate() / 1310720, whole / 1310720);
}

// Clients each upload while they download. The rates per direction: on a
// single line all clients' arrivals together against the line, on lines of
// their own each client's against its line (the lowest and the highest).
struct TBothWays {
    // Fractions of the set rate, 1.0 being exactly the line. With a single line there is one value
    // per direction, so low and high are equal.
    double DownLow, DownHigh, UpLow, UpHigh;
};

TBothWays Both(bool singleLine, int clients, std::int32_t down, std::int32_t up)
{
    // Keeps the run near Seconds in both modes. On a single line of 262144 bytes per second, 4
    // clients and 3 s give 196608 bytes each, 786432 together; on lines of their own each client
    // gets the full 786432.
    const double share = singleLine ? 1.0 / clients : 1.0;
    const auto downEach = static_cast<std::size_t>(down * Seconds * share);
    const auto upEach = static_cast<std::size_t>(up * Seconds * share);
    const std::string downData = testsupport::RandomBytes(downEach, 1);
    const std::string upData = testsupport::RandomBytes(upEach, 2);
    const std::size_t lines = singleLine ? 1 : static_cast<std::size_t>(clients);
    std::vector<std::unique_ptr<TArrivals>> downArrivals, upArrivals;
    // One slot per line. TArrivals holds a mutex and cannot be moved, hence the pointers; both
    // lists are complete before a thread uses them.
    for (std::size_t i = 0; i < lines; ++i) {
        downArrivals.push_back(std::make_unique<TArrivals>());
        upArrivals.push_back(std::make_unique<TArrivals>());
    }
    TTestServer target([&](engine::TSocket& s) {
        char index = 0;
        // The first byte of a connection names the client, since the target sees connections from
        // the relay and cannot tell them apart otherwise. The remainder by lines sends everyone to
        // slot 0 on a single line and client i to slot i on own lines.
        if (s.Receive(&index, 1) != 1)
            return;
        // Sends on a second thread while this one receives, so that both directions are loaded at
        // the same time.
        auto sending = std::async(std::launch::async, [&] { SendAll(s, downData); });
        Receive(s, upEach, *upArrivals[static_cast<std::size_t>(index) % lines], upData);
        sending.get();
        ReceiveUntilClose(s);
    });
    TRelay relay(target.Port(), {"--down", std::to_string(down), "--up", std::to_string(up),
                                 singleLine ? "--single-line" : "--no-single-line"});
    // All clients connect before the first one starts. The threads below keep references into this
    // vector, which a later push_back could move.
    std::vector<engine::TSocket> sockets;
    for (int i = 0; i < clients; ++i)
        sockets.push_back(ConnectWhenReady(relay.Port));
    std::vector<std::future<void>> running;
    for (int i = 0; i < clients; ++i) {
        // Captures i by value, because the loop changes it while the threads run.
        running.push_back(std::async(std::launch::async, [&, i] {
            engine::TSocket& socket = sockets[static_cast<std::size_t>(i)];
            // Must go out before the upload starts, as the target takes the first byte for the
            // index. It is read apart from the upload and does not count in upArrivals.
            SendAll(socket, std::string(1, static_cast<char>(i)));
            auto sending = std::async(std::launch::async, [&] { SendAll(socket, upData); });
            Receive(socket, downEach, *downArrivals[static_cast<std::size_t>(i) % lines], downData);
            sending.get();
        }));
    }
    for (auto& r : running)
        r.get();
    // The lows start far above and the highs at 0, so the first line replaces them all.
    TBothWays result{1e9, 0, 1e9, 0};
    for (std::size_t i = 0; i < lines; ++i) {
        const double d = downArrivals[i]->Rate() / down;
        const double u = upArrivals[i]->Rate() / up;
        result = {std::min(result.DownLow, d), std::max(result.DownHigh, d), std::min(result.UpLow, u),
                  std::max(result.UpHigh, u)};
    }
    return result;
}

void Asymmetric()
{
    std::printf("== upload and download at once, each at its own rate (about %.0f s): achieved / set, per line\n",
                Seconds);
    constexpr std::int32_t Down = 262144; // 2 Mbit/s
    constexpr std::int32_t Up = 65536;    // 512 kbit/s
    for (const bool singleLine : {true, false}) {
        for (const int clients : {1, 4}) {
            const TBothWays r = Both(singleLine, clients, Down, Up);
            std::printf("%-15s %d client%s   down %.4f .. %.4f   up %.4f .. %.4f\n",
                        singleLine ? "single line" : "own lines", clients, clients == 1 ? " " : "s", r.DownLow,
                        r.DownHigh, r.UpLow, r.UpHigh);
        }
    }
}

void Jitter()
{
    std::puts("== jitter: L = 100 ms, J = 40 ms: round trips may spread over 60 to 140 ms");
    TTestServer echo(Echo);
    TRelay relay(echo.Port(), {"--latency", "100", "--jitter", "40"});
    // A round trip takes about 100 ms, so 10 pings per second fill the time: 30 for 3 s, and at
    // least 20.
    const auto rtts = PingPong(relay.Port, std::max(20, static_cast<int>(Seconds * 10)));
    std::set<int> buckets;
    // Cutting off the fraction puts 60.0 to 69.9 ms in band 6 and 130.0 to 139.9 ms in band 13,
    // which makes 8 bands. A round trip outside 60 to 140 ms adds a band of its own to the count.
    for (const double rtt : rtts)
        buckets.insert(static_cast<int>(rtt / 10));
    std::printf("%zu pings: min %.1f  median %.1f  max %.1f ms, in %zu of the 8 ten-millisecond bands\n", rtts.size(),
                rtts.front(), Median(rtts), rtts.back(), buckets.size());

    TRelay fast(echo.Port(), {"--latency", "100", "--jitter", "40", "--down", "4MB"});
    engine::TSocket client = ConnectWhenReady(fast.Port);
    const std::string data = testsupport::RandomBytes(4 << 20, 5);
    // Sending needs its own thread: the echo comes back while the 4 MiB are still going out, and
    // if nobody read it, the buffers on the way could fill and stall the sender.
    auto sending = std::async(std::launch::async, [&] {
        // 4194304 bytes make 2995 full pieces and a last one of 1304 bytes, which substr shortens
        // by itself.
        for (std::size_t at = 0; at < data.size(); at += 1400)
            SendAll(client, std::string_view(data).substr(at, 1400));
    });
    TArrivals arrivals;
    Receive(client, data.size(), arrivals, data);
    sending.get();
    std::printf("4 MiB echoed in 1400-byte pieces through the jittered line: %s\n",
                arrivals.Total() == data.size() ? "byte-exact and in order" : "CHANGED");
}

// Answers every request (one byte) with size bytes, on an open connection.
void Answering(engine::TSocket& s, const std::string& answer)
{
    char request = 0;
    while (s.Receive(&request, 1) == 1)
        SendAll(s, answer);
}

void Pieces()
{
    std::puts("== packet by packet: a 17 KiB answer on an open connection (first byte / last byte, ms) against one\n"
              "   round trip plus the line time; and the largest lead and lag of a 200 KiB answer against the line");
    // Down and Up are in bytes per second. The expected times below are computed from these
    // numbers while the relay gets only the name, so they must agree with the relay's own profile.
    struct TProfile {
        const char* Name;
        double Down, Up, RttMs;
    };
    for (const TProfile p : {TProfile{"Regular 3G", 96000, 32000, 100}, TProfile{"GPRS", 6400, 2560, 500}}) {
        for (const std::size_t size : {std::size_t{17 * 1024}, std::size_t{200 * 1024}}) {
            const std::string answer = testsupport::RandomBytes(size, 4);
            TTestServer target([&](engine::TSocket& s) { Answering(s, answer); });
            TRelay relay(target.Port(), {"--profile", p.Name});
            engine::TSocket client = ConnectWhenReady(relay.Port);
            SendAll(client, "r");
            // Takes the first answer without timing it, so that opening the connection stays out
            // of the figures.
            ReceiveExactly(client, size); // the connection is open from here on
            TArrivals arrivals;
            const auto start = Clock::now();
            SendAll(client, "r");
            Receive(client, size, arrivals, answer);
            // Held to the end of the round, since Events is read directly from here on.
            std::lock_guard guard(arrivals.Lock);
            const double first = Ms(arrivals.Events.front().first - start);
            const double last = Ms(arrivals.Events.back().first - start);
            // Time of the one-byte request on the upload line: 0.03 ms for 32000 bytes per second,
            // 0.39 ms for 2560.
            const double upMs = 1000.0 / p.Up;
            if (size < 100 * 1024) {
                // The first byte is expected with the first packet of 1460 bytes. For Regular 3G
                // that is 100 + 0.03 + 15.2 = 115.2 ms, and the last of the 17408 bytes comes at
                // 100 + 0.03 + 181.3 = 281.4 ms.
                std::printf("%-11s 17 KiB: first %7.1f (line: %7.1f)   last %7.1f (line: %7.1f)\n", p.Name, first,
                            p.RttMs + upMs + 1460 * 1000.0 / p.Down, last,
                            p.RttMs + upMs + static_cast<double>(size) * 1000.0 / p.Down);
                continue;
            }
            // The line delivers Down × (t − the request's way there and the answer's way back).
            double got = 0, lead = 0, lag = 0;
            for (const auto& [at, bytes] : arrivals.Events) {
                // Before the round trip is over the formula is negative, and the line has
                // delivered nothing yet, hence the 0. For Regular 3G, 100 ms after that point, it
                // gives 9600 bytes.
                const double ideal = std::max(0.0, p.Down * (Ms(at - start) - p.RttMs - upMs) / 1000.0);
                // The lag is largest just before an arrival is counted and the lead just after, so
                // got grows between the two. With 3000 bytes due and 1460 in, an arrival of 2920
                // gives a lag of 1540 and a lead of 1380.
                lag = std::max(lag, ideal - got);
                got += static_cast<double>(bytes);
                lead = std::max(lead, got - ideal);
            }
            std::printf("%-11s 200 KiB: largest lead %.0f bytes (%.2f packets), largest lag %.0f bytes (%.1f ms of "
                        "line)\n",
                        p.Name, lead, lead / 1460, lag, lag * 1000 / p.Down);
        }
    }
}

} // namespace

// Options may stand before or after the names of parts, because the whole command line is read
// before a part runs. The exit code does not depend on the measured values; they are only printed.
int main(int argc, char** argv)
{
    std::set<std::string> parts;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc)
            Seconds = std::atof(argv[++i]);
        else if (arg == "--relay" && i + 1 < argc)
            RelayProgram = argv[++i];
        else
            parts.insert(arg);
    }
    // Without any name every part runs. One name is enough to leave out the parts that are not
    // named.
    const auto wanted = [&](const char* part) { return parts.empty() || parts.count(part) != 0; };
    if (wanted("rtt"))
        RoundTrip();
    if (wanted("throughput"))
        Throughput();
    if (wanted("asymmetric"))
        Asymmetric();
    if (wanted("jitter"))
        Jitter();
    if (wanted("pieces"))
        Pieces();
    return 0;
}
