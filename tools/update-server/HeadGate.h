#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace updateserver {

// What one client may cost the server before its request is known.
struct THeadLimits {
    std::size_t MaxHead = 64 * 1024;           // request line and header fields together
    std::chrono::milliseconds HeadTime{10000}; // to send all of them, from the connect
    std::size_t MaxWaiting = 512;              // connections still sending their head
    std::size_t MaxWaitingPerPeer = 64;        // of them from one address
    std::size_t Workers = 32;                  // requests served at once
    std::size_t MaxQueued = 256;               // whole requests waiting for a worker
};

// Reads every connection's request head in one thread, with poll(2), before
// a worker sees it: a client that sends its head slowly, or sends one without
// end, then holds a few bytes of this thread's attention, never a worker. A
// head that is too long is answered 431, one that takes too long 408, and a
// connection beyond the limits 503; each is closed. Whole heads go to the
// workers in the order they were completed.
class THeadGate {
public:
    // Called on a worker with the connection (which it must close) and what
    // was read of it: the head, and perhaps the start of a body.
    using TServe = std::function<void(int fd, std::string received)>;

    THeadGate(THeadLimits limits, TServe serve);
    ~THeadGate();
    THeadGate(const THeadGate&) = delete;
    THeadGate& operator=(const THeadGate&) = delete;

    // Takes the connection over; never blocks.
    void Admit(int fd);
    // Closes what waits and ends the threads once the requests at work are done.
    void Stop();

private:
    struct TWaiting {
        int Fd = -1;
        std::string Peer;
        std::string Received;
        std::chrono::steady_clock::time_point Deadline;
    };
    struct TReady {
        int Fd = -1;
        std::string Received;
    };

    void Loop();
    void Work();
    // False when the connection is done with (answered or closed).
    bool ReadMore(TWaiting& waiting);
    void Refuse(int fd, const char* status);
    void Release(const TWaiting& waiting);

    THeadLimits Limits_;
    TServe Serve_;
    int Wake_[2] = {-1, -1};

    std::mutex Lock_;
    std::condition_variable Queued_;
    std::vector<TWaiting> Incoming_;
    std::map<std::string, std::size_t> PerPeer_;
    std::size_t Waiting_ = 0;
    std::deque<TReady> Ready_;
    bool Stopping_ = false;

    std::thread Gate_;
    std::vector<std::thread> Workers_;
};

} // namespace updateserver
