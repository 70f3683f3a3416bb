#pragma once

#include <string>

namespace updateserver {

// The address (as text) and port of either end of a connected socket; an
// address of a family other than IPv4 and IPv6 is empty. Nothing changes
// when the system cannot tell.
void PeerAddress(int fd, std::string& ip, int& port);
void LocalAddress(int fd, std::string& ip, int& port);

} // namespace updateserver
