/*
 * Keeps a connected flag beside the handler that owns the socket, and turns the handler's negative
 * results into exceptions. Disconnect and Abort only shut the socket down, so a thread still using
 * the descriptor wakes with it open; Close gives it up. A failed read disconnects, a failed write
 * does not.
 */
#include "engine/net/IdTCPConnection.h"

#include <cerrno>

namespace engine {

TIdTCPConnection::TIdTCPConnection() : IOHandler_(std::make_unique<TIdIOHandlerSocket>()) {}

TIdTCPConnection::~TIdTCPConnection() = default;

void TIdTCPConnection::SetIOHandler(std::unique_ptr<TIdIOHandlerSocket> handler)
{
    // The socket moves before the old handler is destroyed, which would otherwise close it.
    if (IOHandler_->HasSocket())
        handler->Open(IOHandler_->TakeSocket());
    IOHandler_ = std::move(handler);
}

void TIdTCPConnection::Open(TSocket socket)
{
    IOHandler_->Open(std::move(socket));
    Connected_.store(IOHandler_->HasSocket(), std::memory_order_release);
}

void TIdTCPConnection::Disconnect()
{
    Connected_.store(false, std::memory_order_release);
    IOHandler_->Socket().Shutdown();
}

void TIdTCPConnection::Abort()
{
    Disconnect();
    IOHandler_->Abort();
}

void TIdTCPConnection::Close()
{
    Connected_.store(false, std::memory_order_release);
    IOHandler_->TakeSocket(); // the taken socket closes as it goes
}

int TIdTCPConnection::ReadAvailable(std::vector<char>& buffer, int maxLength)
{
    if (buffer.size() < static_cast<std::size_t>(maxLength))
        buffer.resize(static_cast<std::size_t>(maxLength));
    const int n = IOHandler_->ReadChunk(buffer.data(), maxLength);
    if (n < 0) {
        // Saved first, because the shutdown in Disconnect may overwrite errno.
        const int error = errno;
        Disconnect();
        ThrowSocketError(error);
    }
    if (n == 0)
        Connected_.store(false, std::memory_order_release);
    return n;
}

int TIdTCPConnection::Write(const char* data, int length)
{
    // Cleared so that a handler failing without an errno is not mistaken for an earlier EAGAIN; it
    // is raised as ECONNRESET.
    errno = 0;
    const int k = IOHandler_->WriteChunk(data, length);
    if (k >= 0)
        return k;
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK)
        return 0;
    // Still readable: what the peer sent before it went away may yet be read.
    ThrowSocketError(error != 0 ? error : ECONNRESET);
}

void TIdTCPClient::Connect(const TConnectLimits& limits)
{
    Open(TSocket::Connect(Host, Port, limits));
}

} // namespace engine
