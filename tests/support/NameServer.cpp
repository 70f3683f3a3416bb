/*
 * Answers DNS queries over UDP on a loopback socket from a fixed table of names. The constructor
 * binds the socket and starts a thread running Serve, which counts each datagram it reads and,
 * unless the server is mute, sends back what Answer builds. Answer works on the raw bytes and
 * yields an empty string for a query it cannot parse, which Serve leaves unanswered. The
 * destructor stops the thread before closing the socket.
 */
#include "support/NameServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <stdexcept>

namespace testsupport {
namespace {

constexpr std::uint16_t TypeA = 1;
constexpr std::uint16_t TypeAAAA = 28;
constexpr std::size_t HeaderSize = 12;

// Reads two bytes, high one first, without a bounds check: callers must know that at + 1 lies
// inside message. The unsigned casts keep bytes of 0x80 and above from being sign-extended into
// the result.
std::uint16_t Word(const std::string& message, std::size_t at)
{
    return static_cast<std::uint16_t>((static_cast<unsigned char>(message[at]) << 8) |
                                      static_cast<unsigned char>(message[at + 1]));
}

void PutWord(std::string& message, std::uint16_t value)
{
    message += static_cast<char>(value >> 8);
    message += static_cast<char>(value & 0xff);
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

TNameServer::TNameServer(TNames names) : TNameServer(std::move(names), false) {}

TNameServer::TNameServer() : TNameServer(TNames{}, true) {}

TNameServer::TNameServer(TNames names, bool mute) : Names_(std::move(names)), Mute_(mute)
{
    Fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still zero here, so bind lets the system pick a free one and getsockname reads
    // it back.
    if (Fd_ < 0 || ::bind(Fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(Fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot bind a name server");
    Port_ = ntohs(address.sin_port);
    // Started last, since Serve uses Fd_ at once.
    Thread_ = std::thread(&TNameServer::Serve, this);
}

TNameServer::~TNameServer()
{
    Stop_.store(true);
    // Serve may still be using Fd_ until the join returns, so the close comes after it.
    Thread_.join();
    ::close(Fd_);
}

void TNameServer::Serve()
{
    std::string buffer(4096, '\0');
    while (!Stop_.load()) {
        pollfd p{Fd_, POLLIN, 0};
        // The 20 ms limit lets the loop look at Stop_ again even when no query comes.
        if (::poll(&p, 1, 20) <= 0)
            continue;
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n =
            ::recvfrom(Fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0)
            continue;
        ++Queries_;
        if (Mute_)
            continue;
        const std::string answer = Answer(buffer.substr(0, static_cast<std::size_t>(n)));
        if (!answer.empty())
            ::sendto(Fd_, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&from), fromLength);
    }
}

std::string TNameServer::Answer(const std::string& query) const
{
    // The question: its name label by label, then its type and class.
    if (query.size() < HeaderSize || Word(query, 4) != 1)
        return {};
    std::string name;
    std::size_t at = HeaderSize;
    while (at < query.size() && query[at] != 0) {
        const auto label = static_cast<unsigned char>(query[at]);
        // Rejects lengths above 63, compression pointers among them, and labels that run past the
        // datagram.
        if (label > 63 || at + 1 + label > query.size())
            return {};
        name += (name.empty() ? "" : ".") + query.substr(at + 1, label);
        at += 1 + label;
    }
    // Skips the closing zero byte, two bytes of type and two of class. For "a.test" at goes 12,
    // 14, 19, so the question ends at 24 and its type is at 20.
    const std::size_t questionEnd = at + 5;
    if (questionEnd > query.size())
        return {};
    const std::uint16_t type = Word(query, at + 1);

    // Only the query's name is lowered, so the table's keys must be in lower case to match.
    const auto found = Names_.find(Lower(name));
    std::vector<std::string> records;
    if (found != Names_.end()) {
        for (const std::string& text : found->second) {
            in6_addr v6{};
            in_addr v4{};
            // inet_pton leaves the address in network order, so its bytes go into the record
            // unchanged. A known name without a fitting address gives zero records but no error
            // code.
            if (type == TypeA && ::inet_pton(AF_INET, text.c_str(), &v4) == 1)
                records.emplace_back(reinterpret_cast<const char*>(&v4), sizeof v4);
            else if (type == TypeAAAA && ::inet_pton(AF_INET6, text.c_str(), &v6) == 1)
                records.emplace_back(reinterpret_cast<const char*>(&v6), sizeof v6);
        }
    }
    std::string answer = query.substr(0, 2); // the query's id
    // A response to a recursive query, recursion available; "no such name" for an unknown one.
    PutWord(answer, static_cast<std::uint16_t>(0x8180 | (found == Names_.end() ? 3 : 0)));
    PutWord(answer, 1);
    PutWord(answer, static_cast<std::uint16_t>(records.size()));
    PutWord(answer, 0);
    PutWord(answer, 0);
    answer += query.substr(HeaderSize, questionEnd - HeaderSize);
    for (const std::string& record : records) {
        // The two top bits mark a pointer to offset 12, giving 0xC00C.
        PutWord(answer, 0xC000 | HeaderSize); // the question's name
        PutWord(answer, type);
        PutWord(answer, 1); // IN
        PutWord(answer, 0);
        PutWord(answer, 60); // time to live
        PutWord(answer, static_cast<std::uint16_t>(record.size()));
        answer += record;
    }
    return answer;
}

} // namespace testsupport
