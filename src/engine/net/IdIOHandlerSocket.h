#pragma once

#include "engine/net/Socket.h"

#include <utility>

namespace engine {

// The socket I/O handler of one connection: it owns the socket and does the
// raw reads and writes. TMyDebugger replaces the two transfer primitives.
class TIdIOHandlerSocket {
public:
    TIdIOHandlerSocket() = default;
    virtual ~TIdIOHandlerSocket() = default;
    TIdIOHandlerSocket(const TIdIOHandlerSocket&) = delete;
    TIdIOHandlerSocket& operator=(const TIdIOHandlerSocket&) = delete;

    void Open(TSocket socket) { Socket_ = std::move(socket); }
    const TSocket& Socket() const { return Socket_; }
    bool HasSocket() const { return Socket_.Valid(); }
    TSocket TakeSocket() { return std::move(Socket_); }

    // At most maxLength bytes: the count, 0 when the peer closed, negative on
    // an error. Raises the closed-socket error when no socket is open.
    virtual int ReadChunk(char* buffer, int maxLength);
    // Up to length bytes, as many as the socket takes at once: the count
    // written, negative on an error (errno EAGAIN: none taken now).
    virtual int WriteChunk(const char* buffer, int length);
    // Whether bytes taken by a write wait here for room in the socket.
    virtual bool HasUnsent() const { return false; }
    // From any thread: wakes a transfer that waits in the handler itself
    // rather than in the socket (shutting the socket down wakes those).
    virtual void Abort() {}

private:
    TSocket Socket_;
};

// Raised by a transfer on a handler that has no socket.
class EIdClosedSocket : public ESocketError {
public:
    EIdClosedSocket() : ESocketError(0, "Disconnected.") {}
};

} // namespace engine
