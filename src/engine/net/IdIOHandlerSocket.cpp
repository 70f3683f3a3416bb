/*
 * Passes reads and writes straight to the owned socket, and throws when none is open; a write
 * never waits for room.
 */
#include "engine/net/IdIOHandlerSocket.h"

namespace engine {

int TIdIOHandlerSocket::ReadChunk(char* buffer, int maxLength)
{
    if (!Socket_.Valid())
        throw EIdClosedSocket();
    return Socket_.Receive(buffer, maxLength);
}

int TIdIOHandlerSocket::WriteChunk(const char* buffer, int length)
{
    if (!Socket_.Valid())
        throw EIdClosedSocket();
    return Socket_.SendNow(buffer, length);
}

} // namespace engine
