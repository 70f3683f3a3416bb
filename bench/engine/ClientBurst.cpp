/*
 * Opens many client connections from a fixed set of threads and counts those that receive the
 * exact greeting. Each thread first connects its whole share, then reads from those sockets in
 * turn, sharing only the two atomic counters with the others.
 */
#include "ClientBurst.h"

#include "support/Loopback.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

TBurstResult ConnectBurst(int port, int clients, const std::string& greeting, int timeoutSeconds)
{
    constexpr int Threads = 50;
    std::atomic<long> served{0};
    std::atomic<long> failed{0};
    const auto start = std::chrono::steady_clock::now();
    // Outlives the threads, so no socket closes before all are joined. Each thread touches only
    // its own inner vector, which needs no lock.
    std::vector<std::vector<engine::TSocket>> open(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<engine::TSocket>& mine = open[static_cast<std::size_t>(t)];
            // With 120 clients, thread 19 takes 19, 69 and 119.
            for (int i = t; i < clients; i += Threads) {
                try {
                    mine.push_back(testsupport::ConnectTo(port));
                } catch (const engine::ESocketError&) {
                    ++failed;
                }
            }
            for (const engine::TSocket& s : mine) {
                const timeval timeout{timeoutSeconds, 0};
                ::setsockopt(s.Fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
                if (testsupport::ReceiveExactly(s, greeting.size()) == greeting)
                    ++served;
                else
                    ++failed;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    return {served.load(), failed.load(),
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}
