/*
 * Joins the library's accept loop to the head gate and back to the library's request handling. The
 * task queue set in the constructor runs its job in place, so process_and_close_socket runs on the
 * accepting thread and does no more than pass the descriptor to the gate. A gate worker later
 * calls Serve with that descriptor and the bytes already read; Serve wraps both in a replaying
 * stream, lets the library handle one request on it, then closes the descriptor.
 */
#include "GatedHttpServer.h"

#include "SocketAddress.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace updateserver {
namespace {

// The accept loop hands each connection over at once: the gate never blocks.
class TInlineQueue final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

bool Ready(int fd, short events, time_t seconds, time_t microseconds)
{
    pollfd polled{fd, events, 0};
    // poll takes whole milliseconds: 5 s and 250000 us give 5250, and a remainder below 1000 us is
    // dropped.
    const auto timeout = static_cast<int>(seconds * 1000 + microseconds / 1000);
    for (;;) {
        const int result = ::poll(&polled, 1, timeout);
        if (result < 0 && errno == EINTR)
            continue;
        // A hang-up or socket error also counts as ready; the recv or send that follows then
        // reports it.
        return result > 0;
    }
}

// The connection as the library reads it: first what the gate has read, then
// the socket, each read and write within the server's time-outs.
class TReplayStream final : public httplib::Stream {
public:
    TReplayStream(int fd, std::string received, time_t readSeconds, time_t readMicroseconds, time_t writeSeconds,
                  time_t writeMicroseconds)
        : Fd_(fd),
          Received_(std::move(received)),
          ReadSeconds_(readSeconds),
          ReadMicroseconds_(readMicroseconds),
          WriteSeconds_(writeSeconds),
          WriteMicroseconds_(writeMicroseconds)
    {}

    bool is_readable() const override
    {
        return Offset_ < Received_.size() || Ready(Fd_, POLLIN, ReadSeconds_, ReadMicroseconds_);
    }
    bool is_writable() const override { return Ready(Fd_, POLLOUT, WriteSeconds_, WriteMicroseconds_); }

    ssize_t read(char* ptr, size_t size) override
    {
        // One read never mixes the two sources. With 100 replayed bytes and a size of 60, the
        // calls return 60, then 40, and the third goes to the socket.
        if (Offset_ < Received_.size()) {
            const std::size_t taken = std::min(size, Received_.size() - Offset_);
            std::memcpy(ptr, Received_.data() + Offset_, taken);
            Offset_ += taken;
            return static_cast<ssize_t>(taken);
        }
        if (!is_readable())
            return -1;
        for (;;) {
            const ssize_t got = ::recv(Fd_, ptr, size, 0);
            if (got < 0 && errno == EINTR)
                continue;
            return got;
        }
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        if (!is_writable())
            return -1;
        for (;;) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
            // SIGPIPE that would end the process. Fewer bytes than asked may be sent, so the count
            // goes back to the caller.
            const ssize_t sent = ::send(Fd_, ptr, size, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            return sent;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { PeerAddress(Fd_, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { LocalAddress(Fd_, ip, port); }
    socket_t socket() const override { return Fd_; }

private:
    int Fd_;
    std::string Received_;
    std::size_t Offset_ = 0;
    time_t ReadSeconds_;
    time_t ReadMicroseconds_;
    time_t WriteSeconds_;
    time_t WriteMicroseconds_;
};

} // namespace

TGatedHttpServer::TGatedHttpServer(THeadLimits limits)
    : Gate_(limits, [this](int fd, std::string received) { Serve(fd, std::move(received)); })
{
    new_task_queue = [] { return new TInlineQueue; };
}

TGatedHttpServer::~TGatedHttpServer()
{
    // Workers call Serve on this object, so they are joined before any part of it is destroyed.
    Gate_.Stop();
}

bool TGatedHttpServer::process_and_close_socket(socket_t sock)
{
    // The gate owns the descriptor from here on; closing it here too could hit an unrelated
    // connection that has reused the number.
    Gate_.Admit(sock);
    return true;
}

void TGatedHttpServer::Serve(int fd, std::string received)
{
    TReplayStream stream(fd, std::move(received), read_timeout_sec_, read_timeout_usec_, write_timeout_sec_,
                         write_timeout_usec_);
    // Required by the call but not read afterwards, since the connection is closed whatever the
    // library reports.
    bool closed = false;
    // One request per connection, as the server is set up to serve them.
    process_request(stream, true, closed, nullptr);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

} // namespace updateserver
