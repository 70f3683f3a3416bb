#pragma once

#include "engine/net/IdIOHandlerSocket.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace engine {

// One end of a relayed pair: a socket behind an exchangeable I/O handler, with
// the chunk size that bounds every read.
class TIdTCPConnection {
public:
    static constexpr int DefaultChunkSize = 32768;

    TIdTCPConnection();
    virtual ~TIdTCPConnection();
    TIdTCPConnection(const TIdTCPConnection&) = delete;
    TIdTCPConnection& operator=(const TIdTCPConnection&) = delete;

    // The connection owns its handler; setting one moves the socket, if any, to it.
    void SetIOHandler(std::unique_ptr<TIdIOHandlerSocket> handler);
    TIdIOHandlerSocket* IOHandler() const { return IOHandler_.get(); }

    void Open(TSocket socket);
    const TSocket& Socket() const { return IOHandler_->Socket(); }

    bool Connected() const { return Connected_.load(std::memory_order_acquire); }
    // Ends the connection in both directions. Safe from any thread: the
    // descriptor stays open until the connection is destroyed.
    void Disconnect();
    // Disconnects and wakes a transfer that waits in the handler (for the
    // line, or in a throttle sleep). Safe from any thread once connected.
    void Abort();
    // Closes the socket; only the connection's owner may do this.
    void Close();

    int RecvChunkSize = DefaultChunkSize;
    int SendBufferSize = DefaultChunkSize;

    // One read of at most RecvChunkSize bytes into buffer (grown as needed,
    // never shrunk, so the relay loop does not clear it on every read); the
    // count read. 0 when the peer has closed (the connection then counts as
    // disconnected); raises ESocketError on a socket error.
    int ReadAvailable(std::vector<char>& buffer) { return ReadAvailable(buffer, RecvChunkSize); }
    // The same with a read of at most maxLength bytes.
    int ReadAvailable(std::vector<char>& buffer, int maxLength);
    // Hands the bytes to the handler without waiting for room: the count it
    // took, 0 when the socket takes none now (wait until it is writable);
    // a failed send raises ESocketError. Called with no bytes, it sends
    // what the handler still holds.
    int Write(const char* data, int length);
    // Whether the handler holds bytes that it took and has not sent yet.
    bool HasUnsent() const { return IOHandler_->HasUnsent(); }

private:
    std::unique_ptr<TIdIOHandlerSocket> IOHandler_;
    std::atomic<bool> Connected_{false};
};

// The outbound connection towards the mapped target.
class TIdTCPClient : public TIdTCPConnection {
public:
    std::string Host;
    int Port = 0;

    // Raises ESocketError when it fails, when the limits' time-out passes,
    // or when their stop turns true first.
    void Connect(const TConnectLimits& limits = {});
};

} // namespace engine
