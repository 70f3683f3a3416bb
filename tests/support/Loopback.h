#pragma once
// Real sockets on 127.0.0.1 for the relay tests: a small threaded server and
// blocking helpers for the client side.

#include "engine/net/Socket.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

// Whether this machine can bind the IPv6 loopback address (a container may have no IPv6).
bool HasIPv6Loopback();

engine::TSocket ConnectTo(int port);
void SendAll(const engine::TSocket& socket, std::string_view data);
// Exactly n bytes, or fewer when the peer closed first.
std::string ReceiveExactly(const engine::TSocket& socket, std::size_t n);
// Everything until the peer closes (or an error).
std::string ReceiveUntilClose(const engine::TSocket& socket);
// One HTTP head up to and with its empty line; empty when the peer closed first.
// Reads byte by byte, so whatever follows the head stays in the socket.
std::string ReceiveHead(const engine::TSocket& socket);

// Every receive and send on socket gives up (EAGAIN) after limit instead of
// blocking for ever, so that a relay that stalls fails its test instead of
// hanging the run.
void GuardTransfers(const engine::TSocket& socket, std::chrono::seconds limit = std::chrono::seconds(30));

// What a reader got until its stream ended, and how it ended.
struct TReceived {
    std::string Data;
    int Error = 0; // of the receive that ended it; 0: the peer closed
    // "close", "reset", "timeout" (a guard ran out) or the system's wording.
    std::string Ending() const;
};
TReceived ReceiveToEnd(const engine::TSocket& socket);

// Until the peer's system has acknowledged every byte sent on socket, so that
// a reset right after loses none of them on the way; false when limit ran out.
bool WaitUntilAcknowledged(const engine::TSocket& socket, std::chrono::milliseconds limit = std::chrono::seconds(30));
// Makes the socket's close abort the connection as a crashed peer does: the
// other end gets a reset, not a close.
void ResetOnClose(const engine::TSocket& socket);
// What the other end of this connection (a socket of this machine) has
// written towards it and not yet seen acknowledged, as the system lists it;
// none when the system does not tell.
std::optional<std::int64_t> PeerSendQueue(const engine::TSocket& socket);

// A port on 127.0.0.1 that refuses every connection while this object lives:
// it is bound, so no other test can take it, but never listens.
class TRefusingPort {
public:
    TRefusingPort();
    int Port() const { return Socket_.LocalPort(); }

private:
    engine::TSocket Socket_;
};

// A port on 127.0.0.1 whose connects never complete while this object lives:
// it listens with the smallest backlog and never accepts, and the connects
// that filled the backlog stay, so the system drops every further handshake
// (the connecting side would retry for a couple of minutes). Raises
// std::runtime_error where the system accepted every connect even so.
class TUnansweredPort {
public:
    TUnansweredPort();
    int Port() const { return Listener_.LocalPort(); }

private:
    engine::TSocket Listener_;
    std::vector<engine::TSocket> Queued_;
};

// Serves every accepted client with handler, each in a thread of its own.
class TTestServer {
public:
    using THandler = std::function<void(engine::TSocket&)>;
    explicit TTestServer(THandler handler);
    ~TTestServer();
    int Port() const { return Port_; }
    int Accepted() const { return Accepted_.load(); }
    // Whether every client that connected was accepted and is being served,
    // and every byte that reached the server was read: a test on a clock of
    // its own may then move its time without outrunning the server.
    bool AtRest();

private:
    void Loop();
    THandler Handler_;
    engine::TSocket Listener_;
    int Port_ = 0;
    std::atomic<bool> Stop_{false};
    std::atomic<int> Accepted_{0};
    std::mutex Lock_;
    std::vector<std::thread> Clients_;
    std::vector<engine::TSocket*> Open_;
    int Served_ = 0; // guarded by Lock_
    std::thread Thread_;
};

// Accepts every client at once (a backlog as large as the system allows),
// greets it when there is a greeting, and then holds it open without reading:
// a target that hangs.
class THoldingServer {
public:
    explicit THoldingServer(std::string greeting = {});
    ~THoldingServer();
    int Port() const { return Listener_.LocalPort(); }

private:
    std::string Greeting_;
    engine::TSocket Listener_;
    std::vector<engine::TSocket> Held_; // only the accepting thread touches it
    std::atomic<bool> Stop_{false};
    std::thread Thread_;
};

// Sends back whatever it receives until the peer closes.
void Echo(engine::TSocket& socket);

} // namespace testsupport
