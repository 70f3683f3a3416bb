/*
 * Moves each connection through three stages: Admit counts it and puts it in Incoming_, Loop takes
 * it into a list of its own and polls it until the head is whole, and Work takes it from Ready_
 * and passes it to the serve callback. Lock_ guards the two queues, the counts and Stopping_,
 * while a byte in the wake-up pipe gets Loop out of poll when another thread has changed
 * something. The descriptor belongs to one stage at a time, and the stage that ends its journey
 * closes it.
 */
#include "HeadGate.h"

#include "SocketAddress.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace updateserver {
namespace {

std::string PeerOf(int fd)
{
    std::string ip;
    int port = 0;
    PeerAddress(fd, ip, port);
    return ip;
}

// The blank line that ends a head; a bare LF ends lines too.
bool HasWholeHead(const std::string& received)
{
    return received.find("\r\n\r\n") != std::string::npos || received.find("\n\n") != std::string::npos;
}

} // namespace

THeadGate::THeadGate(THeadLimits limits, TServe serve) : Limits_(limits), Serve_(std::move(serve))
{
    // Non-blocking at both ends: Admit must not stall on a full pipe, and Loop drains it until a
    // read finds nothing.
    if (::pipe2(Wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("The update server cannot make its wake-up pipe.");
    Gate_ = std::thread([this] { Loop(); });
    for (std::size_t i = 0; i < std::max<std::size_t>(Limits_.Workers, 1); ++i)
        Workers_.emplace_back([this] { Work(); });
}

THeadGate::~THeadGate()
{
    Stop();
    ::close(Wake_[0]);
    ::close(Wake_[1]);
}

void THeadGate::Admit(int fd)
{
    const std::string peer = PeerOf(fd);
    {
        std::lock_guard<std::mutex> guard(Lock_);
        // Waiting_ covers connections in Incoming_ as well as those Loop already holds, because a
        // slot is given back only by Release.
        if (!Stopping_ && Waiting_ < Limits_.MaxWaiting && PerPeer_[peer] < Limits_.MaxWaitingPerPeer) {
            ++Waiting_;
            ++PerPeer_[peer];
            // The deadline is fixed here and not moved when bytes arrive, so sending a little at a
            // time gains no extra time.
            Incoming_.push_back({fd, peer, {}, std::chrono::steady_clock::now() + Limits_.HeadTime});
            // Without this byte a new connection could go unnoticed until the current poll times
            // out. If the pipe is full the write fails harmlessly, as the bytes in it already wake
            // the loop.
            const char wake = 1;
            (void)!::write(Wake_[1], &wake, 1);
            return;
        }
    }
    Refuse(fd, "503 Service Unavailable");
}

void THeadGate::Refuse(int fd, const char* status)
{
    // Sent without waiting and with the result ignored, so a client that does not read cannot hold
    // up the calling thread.
    const std::string answer = std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)!::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

void THeadGate::Release(const TWaiting& waiting)
{
    std::lock_guard<std::mutex> guard(Lock_);
    --Waiting_;
    // Dropping the entry at zero keeps the map from growing with each address that has come and
    // gone.
    if (--PerPeer_[waiting.Peer] == 0)
        PerPeer_.erase(waiting.Peer);
}

bool THeadGate::ReadMore(TWaiting& waiting)
{
    char buffer[16 * 1024];
    for (;;) {
        // Allows one byte past MaxHead, which is how an overlong head is noticed. With a limit of
        // 65536 and 65000 bytes received, room is 537. It is never 0, since a zero-length recv
        // returns 0 and would look like a closed connection.
        const std::size_t room = Limits_.MaxHead + 1 - std::min(waiting.Received.size(), Limits_.MaxHead);
        const ssize_t got = ::recv(waiting.Fd, buffer, std::min(room, sizeof buffer), MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (got <= 0) {
            ::close(waiting.Fd);
            return false;
        }
        waiting.Received.append(buffer, static_cast<std::size_t>(got));
        if (HasWholeHead(waiting.Received)) {
            std::unique_lock<std::mutex> guard(Lock_);
            if (Ready_.size() >= Limits_.MaxQueued) {
                // The refusal makes socket calls, so the lock is let go first.
                guard.unlock();
                Refuse(waiting.Fd, "503 Service Unavailable");
                return false;
            }
            Ready_.push_back({waiting.Fd, std::move(waiting.Received)});
            Queued_.notify_one();
            return false;
        }
        if (waiting.Received.size() > Limits_.MaxHead) {
            Refuse(waiting.Fd, "431 Request Header Fields Too Large");
            return false;
        }
    }
}

void THeadGate::Loop()
{
    std::vector<TWaiting> waiting;
    std::vector<pollfd> polled;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(Lock_);
            if (Stopping_)
                break;
            for (TWaiting& entry : Incoming_)
                waiting.push_back(std::move(entry));
            Incoming_.clear();
        }
        const auto now = std::chrono::steady_clock::now();
        // Poll sleeps until the nearest deadline, but at most one second.
        auto next = now + std::chrono::seconds(1);
        for (auto it = waiting.begin(); it != waiting.end();) {
            if (it->Deadline <= now) {
                Refuse(it->Fd, "408 Request Timeout");
                Release(*it);
                it = waiting.erase(it);
            } else {
                next = std::min(next, it->Deadline);
                ++it;
            }
        }
        polled.assign(1, pollfd{Wake_[0], POLLIN, 0});
        for (const TWaiting& entry : waiting)
            polled.push_back(pollfd{entry.Fd, POLLIN, 0});
        // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and spin until the
        // deadline.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
        if (::poll(polled.data(), polled.size(), static_cast<int>(wait)) < 0 && errno != EINTR)
            break;
        if (polled[0].revents != 0) {
            char drained[64];
            while (::read(Wake_[0], drained, sizeof drained) > 0) {}
        }
        std::vector<TWaiting> still;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            // Slot 0 is the wake-up pipe, so connection i is at i + 1; the list must not change
            // between filling polled and this loop.
            if (polled[i + 1].revents == 0 || ReadMore(waiting[i])) {
                still.push_back(std::move(waiting[i]));
                continue;
            }
            Release(waiting[i]);
        }
        waiting = std::move(still);
    }
    for (const TWaiting& entry : waiting)
        ::close(entry.Fd);
}

void THeadGate::Work()
{
    for (;;) {
        TReady ready;
        {
            std::unique_lock<std::mutex> guard(Lock_);
            Queued_.wait(guard, [this] { return Stopping_ || !Ready_.empty(); });
            // Empty here means Stopping_ is set, as the wait ends no other way.
            if (Ready_.empty())
                return;
            ready = std::move(Ready_.front());
            Ready_.pop_front();
        }
        Serve_(ready.Fd, std::move(ready.Received));
    }
}

// Must not be called from the gate thread or a worker, because it joins them. A second call
// returns at once, so an explicit stop followed by the destructor is fine.
void THeadGate::Stop()
{
    {
        std::lock_guard<std::mutex> guard(Lock_);
        if (Stopping_)
            return;
        Stopping_ = true;
        for (const TWaiting& entry : Incoming_)
            ::close(entry.Fd);
        Incoming_.clear();
        for (const TReady& ready : Ready_)
            ::close(ready.Fd);
        Ready_.clear();
    }
    const char wake = 1;
    (void)!::write(Wake_[1], &wake, 1);
    Queued_.notify_all();
    if (Gate_.joinable())
        Gate_.join();
    for (std::thread& worker : Workers_)
        worker.join();
    Workers_.clear();
}

} // namespace updateserver
