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
// get 403, a write that is not JSON (which a form can send without asking)
// gets 415, all before the handler sees anything.
class TControlServer {
public:
    // Further clients wait in the listen queue until one leaves.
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
    std::string Answer(const TControlRequest& request);
    TControlAnswer Checked(const TControlRequest& request);

    TControlHandler& Handler_;
    std::vector<TSocket> Listeners_; // the thread's while it runs
    // Stop() rings it, which ends the thread's wait at once.
    TWakeTimer Wake_;
    std::atomic<bool> Stopping_{false};
    int Port_ = 0;
    std::thread Thread_;
};

} // namespace engine
