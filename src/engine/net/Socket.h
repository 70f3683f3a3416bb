#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace engine {

// A failure of the socket layer; the text is what the user sees.
class ESocketError : public std::runtime_error {
public:
    ESocketError(int code, const std::string& text, const std::string& reason = {})
        : std::runtime_error(text), Code(code), Reason(reason.empty() ? text : reason)
    {}
    const int Code;
    // The system's own short wording ("Connection refused"), for one-line reports.
    const std::string Reason;
};

// "Socket Error # <errno>\r\n<wording>"; the two bind messages have their own texts.
std::string SocketErrorText(int code);
[[noreturn]] void ThrowSocketError(int code);

// The host as the resolver takes it: "[::1]", as typed in a URL, is "::1".
std::string BareHost(const std::string& host);

// Whether address is a numeric loopback address (127.x.x.x, ::1, or an
// IPv4 loopback address written as IPv6), brackets allowed.
bool IsLoopbackAddress(const std::string& address);

// Whether address is a numeric IPv4 or IPv6 address, brackets allowed.
bool IsNumericAddress(const std::string& address);

// Whether address is numeric and reaches this machine or a private network
// (loopback, the any-address, 10/8, 172.16/12, 192.168/16, 100.64/10, link-local,
// fc00::/7, IPv4 ones written as IPv6 included), as browsers count the
// addresses that public pages may not reach; false for a name.
bool IsPrivateAddress(const std::string& address);

// Whether a connection to host reaches this machine: a loopback name or
// address, the address a socket is bound to (boundAddress, empty for every
// address), or, bound to every address, one of the machine's own.
bool IsLocalAddress(const std::string& host, const std::string& boundAddress);

// How long an outbound connect may take, what cuts it short, and whom its name lookup asks.
struct TConnectLimits {
    // The whole connect, the name lookup included; 0: only the system's own limits.
    int TimeoutMs = 0;
    // Looked at before every wait; once true, the connect gives up.
    std::function<bool()> Stopped;
    // Readable (or hung up) from the moment Stopped() turns true, so that a
    // wait ends at once; without one (-1) the waits look at Stopped() every
    // few tenths of a second.
    int StopFd = -1;
    // "address:port" each, IPv6 in brackets; empty: the system's name servers.
    std::vector<std::string> NameServers;
    // Called once the addresses are known, before the first is tried.
    std::function<void()> Resolved;
    // Connects only to addresses that are not private (IsPrivateAddress);
    // when the host has no other, the connect fails with EACCES before any
    // packet is sent, so that it tells nothing about the private service.
    bool PublicOnly = false;
};

// An owned IPv4 or IPv6 stream socket. Only the owner closes it; other threads may only
// call Shutdown(), because on Linux close() neither wakes a thread blocked on
// the descriptor nor stops the number from being handed out again at once.
class TSocket {
public:
    TSocket() = default;
    explicit TSocket(int fd) : Fd_(fd) {}
    TSocket(TSocket&& other) noexcept;
    TSocket& operator=(TSocket&& other) noexcept;
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;
    ~TSocket();

    // Listening at port (0 picks a free one) on bindAddress, a numeric IPv4
    // or IPv6 address; empty is every local address of both families (of
    // IPv4 alone where the machine has no IPv6).
    static TSocket Listen(int port, int backlog, const std::string& bindAddress = {});
    // Resolves host for both families (TResolver; "localhost" is both
    // loopbacks and a numeric address itself, neither asks the resolver) and
    // tries each address in the resolver's order until one connects, within
    // limits: the error is ETIMEDOUT once its time-out has passed, the lookup
    // included, and ECONNABORTED once it was stopped.
    static TSocket Connect(const std::string& host, int port, const TConnectLimits& limits = {});

    bool Valid() const { return Fd_ >= 0; }
    int Fd() const { return Fd_; }

    // Waits up to timeoutMs for a pending client; true when one is pending.
    bool WaitAcceptable(int timeoutMs) const;
    // The accepted client, or an invalid socket when accept failed.
    TSocket Accept(int& error) const;

    // Plain recv/send: the count, 0 when the peer closed (receive), -1 on an
    // error with errno set. Sends never raise SIGPIPE.
    int Receive(void* buffer, int length) const;
    int Send(const void* buffer, int length) const;
    // What the system takes at once, without waiting for room: -1 with
    // errno EAGAIN when it takes nothing now.
    int SendNow(const void* buffer, int length) const;
    // Bytes written and not yet acknowledged by the peer.
    int Unacknowledged() const;
    // Caps the system's send buffer, so that a peer that stops reading
    // holds back little; 0 leaves it as it is.
    void LimitSendBuffer(int bytes) const;

    void Shutdown() const;
    // Drops the connection as a dead link does: the peer gets a reset, not
    // a close, and a thread waiting on the socket wakes. Like Shutdown()
    // it leaves the descriptor to its owner.
    void Reset() const;
    void Close();

    int LocalPort() const;
    // The peer's address, IPv4 clients of a dual-stack socket in their
    // plain dotted form.
    std::string PeerAddress() const;
    int PeerPort() const; // 0 when there is no peer

    // Waits without a time limit until a or b is readable (data, close or error).
    static void WaitReadable(const TSocket& a, const TSocket& b, bool& aReadable, bool& bReadable);

private:
    int Fd_ = -1;
};

} // namespace engine
