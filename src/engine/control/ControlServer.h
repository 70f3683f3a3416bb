#pragma once

#include "engine/control/ControlHandler.h"
#include "engine/net/Socket.h"
#include "engine/net/WakeTimer.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace engine {

struct TControlRequest;

// The control API's HTTP front: listens on the loopback addresses alone and
// serves every client from one thread of its own, which hands the handler
// only what passed the checks that keep other parties out. Whoever can open
// a loopback connection on this machine may use it; what it refuses are web
// pages in the user's browser, which can reach loopback addresses too: a
// request with an Origin (a page's script or form) and one whose Host is not
// a loopback name with this port (a page's own name rebound to 127.0.0.1)
// get 403, and so does one with any Sec-Fetch-* header, which browsers add
// to everything they fetch (an <img> included); a write whose body is not
// JSON (which a form can send without asking) gets 415, all before the
// handler sees anything. A refused request's connection is closed after its
// answer, so that a page cannot hold slots by the dozen, and every answer
// says nosniff, so that no JSON list runs as a page's script.
class TControlServer {
public:
    // A client beyond this closes the one idle the longest to make room;
    // while every client is in the middle of a request, further ones wait in
    // the listen queue until one leaves.
    static constexpr std::size_t MaxClients = 32;
    // A client that sends nothing (and takes nothing) for this long is closed.
    static constexpr std::chrono::seconds IdleTime{30};

    explicit TControlServer(TControlHandler& handler);
    ~TControlServer();
    TControlServer(const TControlServer&) = delete;
    TControlServer& operator=(const TControlServer&) = delete;

    // Listens on 127.0.0.1 and ::1 at port (0: one that is free on both) and
    // starts serving; on a machine without IPv6 on 127.0.0.1 alone. Empty on
    // success, else the reason for the user, for example "Cannot listen on
    // 127.0.0.1 port 8080: Address already in use".
    std::string Start(int port);
    // Wakes the thread, closes every client and the listeners; returns once
    // the thread has ended and the handler is no longer called. Never from
    // the handler, which would wait for its own thread.
    void Stop();
    // The port it listens on; 0 while stopped.
    int Port() const { return Port_; }

private:
    void Serve();
    // The answer on the wire; close: the connection ends after it.
    std::string Answer(const TControlRequest& request, bool& close);
    // refused: the server answered it itself, the handler never saw it.
    TControlAnswer Checked(const TControlRequest& request, bool& refused);

    TControlHandler& Handler_;
    std::vector<TSocket> Listeners_; // the thread's while it runs
    // Stop() rings it, which ends the thread's wait at once.
    TWakeTimer Wake_;
    std::atomic<bool> Stopping_{false};
    int Port_ = 0;
    std::thread Thread_;
};

} // namespace engine
