/*
 * Turns the address of either end of a connected socket into text and a port number in host byte
 * order, for IPv4 and IPv6. Both public functions fetch the address and share AddressOf for the
 * conversion.
 */
#include "SocketAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace updateserver {
namespace {

void AddressOf(const sockaddr_storage& address, std::string& ip, int& port)
{
    // Sized for the longest IPv6 text, so IPv4 fits too. Another address family leaves it empty
    // and the port unchanged.
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        port = ntohs(in.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& in = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &in.sin6_addr, text, sizeof text);
        port = ntohs(in.sin6_port);
    }
    ip = text;
}

} // namespace

void PeerAddress(int fd, std::string& ip, int& port)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // On failure the caller's ip and port keep their earlier values.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        AddressOf(address, ip, port);
}

void LocalAddress(int fd, std::string& ip, int& port)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        AddressOf(address, ip, port);
}

} // namespace updateserver
