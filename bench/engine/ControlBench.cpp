// Measures how soon a change through the control API reaches an open
// connection of tardigo-relay: from the PUT's answer to the first byte that
// the held line lets through (offline, then back), and to the first byte at a
// new rate after the old line's piece, against the piece's own time.
// Usage: control_bench [--rounds N] [--relay PROGRAM]
#include "support/ChildProcess.h"
#include "support/ControlClient.h"
#include "support/Loopback.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

using namespace testsupport;
using Clock = std::chrono::steady_clock;

namespace {

std::string RelayProgram = TARDIGO_RELAY_PROGRAM;
int Rounds = 30;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// A target that sends for as long as its client reads.
void Endless(engine::TSocket& socket)
{
    const std::string block(16 * 1024, 'x');
    while (socket.Send(block.data(), static_cast<int>(block.size())) > 0) {}
}

struct TRelay {
    std::unique_ptr<TChildProcess> Process;
    int Port = 0;
    int Control = 0;
    explicit TRelay(int target)
    {
        Process = std::make_unique<TChildProcess>(
            RelayProgram, std::vector<std::string>{"--listen", "0", "--port", std::to_string(target), "--no-vhost",
                                                   "--control", "0", "--latency", "2"});
        std::smatch m;
        const std::string listening = Process->ReadLine();
        if (std::regex_search(listening, m, std::regex(R"(port (\d+))")))
            Port = std::stoi(m[1]);
        const std::string control = Process->ReadLine();
        if (std::regex_search(control, m, std::regex(R"(127\.0\.0\.1:(\d+))")))
            Control = std::stoi(m[1]);
    }
    void Put(const std::string& body) const
    {
        const THttpAnswer answer = CallControl(Control, "PUT", "/line", body);
        if (answer.Status != 200)
            std::fprintf(stderr, "PUT %s: %d %s\n", body.c_str(), answer.Status, answer.Body.c_str());
    }
};

// Reads whatever is there; how much.
int Drain(const engine::TSocket& client, int waitMs)
{
    char buffer[65536];
    int total = 0;
    pollfd fd{client.Fd(), POLLIN, 0};
    while (::poll(&fd, 1, waitMs) > 0) {
        const int n = client.Receive(buffer, sizeof buffer);
        if (n <= 0)
            break;
        total += n;
        waitMs = 0;
    }
    return total;
}

// Time until the next byte arrives.
double NextByteMs(const engine::TSocket& client, Clock::time_point from)
{
    char byte = 0;
    client.Receive(&byte, 1);
    return Ms(Clock::now() - from);
}

void Report(const char* what, std::vector<double> ms, const char* against)
{
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s median %7.3f ms  p90 %7.3f ms  max %7.3f ms   %s\n", what, ms[ms.size() / 2],
                ms[ms.size() * 9 / 10], ms.back(), against);
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc)
            Rounds = std::atoi(argv[++i]);
        else if (arg == "--relay" && i + 1 < argc)
            RelayProgram = argv[++i];
    }
    TTestServer target(Endless);
    TRelay relay(target.Port());
    engine::TSocket client = ConnectTo(relay.Port);

    // Offline, then back: the held line moves again as soon as the change is in.
    std::vector<double> back;
    relay.Put(R"({"down": "10Mbit"})");
    for (int round = 0; round < Rounds; ++round) {
        relay.Put(R"({"offline": true})");
        Drain(client, 50); // what was on its way before the line went down
        const auto start = Clock::now();
        relay.Put(R"({"offline": false})");
        back.push_back(NextByteMs(client, start));
        Drain(client, 0);
    }
    Report("offline -> online, PUT to the next byte", back, "(goal: one piece plus 1 ms: 6 ms at 10 Mbit/s)");

    // A slow line's piece (one packet, 1460 bytes at 64 KiB/s: 22 ms) is under way when
    // the line turns fast: the next byte comes once it is through, not a whole slow chunk later.
    std::vector<double> faster;
    for (int round = 0; round < Rounds; ++round) {
        relay.Put(R"({"down": "64KB"})");
        Drain(client, 60);
        const auto start = Clock::now();
        relay.Put(R"({"down": "10Mbit"})");
        Drain(client, 0);
        faster.push_back(NextByteMs(client, start));
    }
    Report("64 KB/s -> 10 Mbit/s, PUT to the next byte", faster, "(goal: one piece at the old rate plus 1 ms: 23 ms)");
    return 0;
}
