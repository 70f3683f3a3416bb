/*
 * Serves one proxy client on a single thread by alternating two steps. Advance() uses up the
 * client's buffered bytes until it needs more or must wait for answers; WaitAndRead() then blocks
 * for bytes from either side. Server bytes go straight to the client, and TrackResponses() follows
 * them only to learn where answers end. What it records in Pending_, Unframed_ and Upgraded_ tells
 * Advance() whether it may send on, change hosts or hand over a tunnel.
 */
#include "engine/HttpProxy.h"

#include "engine/FailureLog.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <exception>

namespace engine {
namespace {

constexpr std::string_view Established = "HTTP/1.1 200 Connection established\r\n\r\n";

// False means a timeout or an error. A signal restarts the wait with the full timeout.
bool PollFor(pollfd* fds, nfds_t count, int timeoutMs)
{
    int rc;
    do
        rc = ::poll(fds, count, timeoutMs);
    while (rc < 0 && errno == EINTR);
    return rc > 0;
}

} // namespace

THttpProxy::THttpProxy(TIdTCPConnection& local, TIdTCPClient& outbound, TProxyOutbound control)
    : Local_(local), Outbound_(outbound), Control_(std::move(control))
{}

THttpProxy::TEnd THttpProxy::Run()
{
    try {
        while (Local_.Connected()) {
            if (const std::optional<TEnd> end = Advance())
                return *end;
            if (!Local_.Connected())
                break;
            WaitAndRead();
        }
    } catch (const std::exception&) {
        // A failed transfer on either side ends the pair, as in a mapping.
        Local_.Disconnect();
    }
    return TEnd::Closed;
}

std::optional<THttpProxy::TEnd> THttpProxy::Advance()
{
    for (;;) {
        // After an upgrade the buffered bytes are no longer HTTP and go on unparsed, before the
        // caller takes over the relay.
        if (Upgraded_) {
            if (!FromClient_.empty())
                Outbound_.WriteAll(FromClient_.data(), static_cast<int>(FromClient_.size()));
            FromClient_.clear();
            return TEnd::Tunnel;
        }
        if (InRequestBody_) {
            // Only the bytes that belong to the body are sent and erased; what follows them is the
            // start of the next request.
            const std::size_t n = RequestBody_.Consume(FromClient_);
            if (n > 0)
                Outbound_.WriteAll(FromClient_.data(), static_cast<int>(n));
            FromClient_.erase(0, n);
            if (!RequestBody_.Done())
                return std::nullopt;
            InRequestBody_ = false;
        }
        if (!Held_ && !Refusal_ && !TakeNextRequest())
            return std::nullopt;
        if (Refusal_) {
            // Answers still owed to the client come first.
            if (Busy())
                return std::nullopt;
            return AnswerAndClose("400 Bad Request", *Refusal_);
        }
        // Pipelined requests to the host of the open connection go on at
        // once; its answers come back in order anyway.
        if (SameTarget(*Held_) && HasTarget_ && !Unframed_) {
            Forward();
            continue;
        }
        // What gets here needs a new connection, and opening it drops the old one. Unfinished
        // answers would be lost, so the request stays in Held_ until they are through.
        if (Busy() || InResponseBody_)
            return std::nullopt;
        if (const std::optional<TEnd> end = SwitchTarget())
            return end;
        if (Held_) // a request that goes on over the new connection
            Forward();
    }
}

// True means there is something to act on, either a request in Held_ or a reason in Refusal_;
// false asks for more bytes. The search backs up three bytes because the blank line ending a head
// can be split between reads: after 100 bytes it resumes at 97.
bool THttpProxy::TakeNextRequest()
{
    // A head that trickles in is searched from where the last look ended.
    const std::size_t end = FindHeadEnd(FromClient_, HeadScanned_ >= 3 ? HeadScanned_ - 3 : 0);
    try {
        if (end == std::string::npos) {
            if (!LineChecked_) {
                // Checked again on each read until the line's newline has arrived. Leading line
                // breaks are skipped, so they do not count as that newline.
                CheckRequestLine(FromClient_);
                LineChecked_ = FromClient_.find('\n', FromClient_.find_first_not_of("\r\n")) != std::string::npos;
            }
            HeadScanned_ = FromClient_.size();
            if (FromClient_.size() > MaxRequestHead)
                throw EProxyRequest("The request head is too long.");
            return false;
        }
        HeadScanned_ = 0;
        LineChecked_ = false;
        // The limit is repeated here because an oversized head can arrive complete in one read.
        if (end > MaxRequestHead)
            throw EProxyRequest("The request head is too long.");
        Held_ = ParseProxyRequest(std::string_view(FromClient_).substr(0, end));
        // Only the head goes; any body bytes stay at the front for Advance() to forward.
        FromClient_.erase(0, end);
    } catch (const EProxyRequest& e) {
        Refusal_ = e.what();
    }
    return true;
}

bool THttpProxy::SameTarget(const TProxyRequest& request) const
{
    // Compares names only. Whether that connection is still open is in HasTarget_, which the
    // caller tests as well.
    return !request.Tunnel && request.Host == TargetHost_ && request.Port == TargetPort_;
}

std::optional<THttpProxy::TEnd> THttpProxy::SwitchTarget()
{
    // Refers into Held_, so it must not be used after the reset below.
    const TProxyRequest& request = *Held_;
    Control_.Drop();
    // Cleared before connecting, so that a failed attempt leaves no target behind; the framing
    // state belonged to the old connection and starts afresh.
    HasTarget_ = false;
    Unframed_ = false;
    ResponseHead_.clear();
    try {
        Control_.Connect(request.Host, request.Port);
    } catch (const ESocketError& e) {
        if (!Local_.Connected())
            return TEnd::Closed; // the relay stops
        return AnswerAndClose("502 Bad Gateway", FailureLine({request.Host, request.Port, e.Reason}));
    }
    HasTarget_ = true;
    TargetHost_ = request.Host;
    TargetPort_ = request.Port;
    if (!request.Tunnel)
        return std::nullopt;
    Held_.reset();
    // The client must see this line before any byte from the target, which is relayed only after
    // the return.
    Local_.WriteAll(Established.data(), static_cast<int>(Established.size()));
    // A client may send its first bytes for the tunnel without waiting.
    if (!FromClient_.empty())
        Outbound_.WriteAll(FromClient_.data(), static_cast<int>(FromClient_.size()));
    FromClient_.clear();
    return TEnd::Tunnel;
}

void THttpProxy::Forward()
{
    TProxyRequest request = std::move(*Held_);
    Held_.reset();
    // Answers come in request order, so this queue pairs them up. The flag is needed because an
    // answer to HEAD may state a length and still carry no body.
    Pending_.push_back(request.Method == "HEAD");
    Outbound_.WriteAll(request.ForwardHead.data(), static_cast<int>(request.ForwardHead.size()));
    RequestBody_ = request.Body;
    InRequestBody_ = !RequestBody_.Done();
}

void THttpProxy::WaitAndRead()
{
    // The client is read only while its next bytes are wanted: a request
    // that waits for the old host's answers holds back the ones behind it.
    const bool wantClient = !Held_ && !Refusal_;
    // poll() reports hang-ups and errors even with no events asked for, and ignores an entry whose
    // descriptor is -1.
    pollfd fds[2] = {{Local_.Socket().Fd(), static_cast<short>(wantClient ? POLLIN : 0), 0},
                     {HasTarget_ ? Outbound_.Socket().Fd() : -1, POLLIN, 0}};
    PollFor(fds, 2, -1);
    constexpr short Gone = POLLHUP | POLLERR | POLLNVAL;
    // While the client is not being read, this is the only way to notice that it has gone.
    if (!wantClient && (fds[0].revents & Gone) != 0) {
        Local_.Disconnect();
        return;
    }
    if (wantClient && fds[0].revents != 0) {
        const int n = Local_.ReadAvailable(Chunk_);
        if (n <= 0) {
            Local_.Disconnect();
            return;
        }
        FromClient_.append(Chunk_.data(), static_cast<std::size_t>(n));
    }
    if (HasTarget_ && fds[1].revents != 0) {
        int n = 0;
        try {
            n = Outbound_.ReadAvailable(Chunk_);
        } catch (const ESocketError&) {
            // A read error counts as a close, so ServerClosed() decides whether the client can
            // stay.
            n = 0;
        }
        if (n > 0)
            ServerData(Chunk_.data(), static_cast<std::size_t>(n));
        else
            ServerClosed();
    }
}

void THttpProxy::ServerData(const char* data, std::size_t length)
{
    // Sent on before it is examined, so TrackResponses() may stop at any point without losing
    // bytes.
    Local_.WriteAll(data, static_cast<int>(length));
    TrackResponses(std::string_view(data, length));
}

void THttpProxy::TrackResponses(std::string_view data)
{
    while (!data.empty() && !Unframed_ && !Upgraded_) {
        if (InResponseBody_) {
            data.remove_prefix(ResponseBody_.Consume(data));
            if (ResponseBody_.Broken())
                Unframed_ = true;
            if (ResponseBody_.Done()) {
                InResponseBody_ = false;
                Pending_.pop_front();
            }
            continue;
        }
        const std::size_t had = ResponseHead_.size();
        ResponseHead_.append(data);
        const std::size_t end = FindHeadEnd(ResponseHead_, had >= 3 ? had - 3 : 0);
        if (end == std::string::npos) {
            if (ResponseHead_.size() > MaxResponseHead)
                Unframed_ = true;
            return;
        }
        // Drops only this chunk's share of the head. With 40 bytes held from before and a head
        // ending at 60, 20 bytes go and the rest is body or the next answer.
        data.remove_prefix(end - had);
        TResponseHead response;
        const bool toHead = !Pending_.empty() && Pending_.front();
        const bool parsed = ParseResponseHead(std::string_view(ResponseHead_).substr(0, end), toHead, response);
        ResponseHead_.clear();
        // An answer nobody asked for, or none at all: where the answers
        // end is unknown from here on.
        if (!parsed || Pending_.empty()) {
            Unframed_ = true;
            return;
        }
        if (response.Status == 101) {
            Upgraded_ = true;
            return;
        }
        // The request's entry stays in Pending_, since its final answer is still to come.
        if (response.Status < 200)
            continue; // an interim answer; the final one follows
        ResponseBody_ = response.Body;
        if (ResponseBody_.Done())
            Pending_.pop_front();
        else
            InResponseBody_ = true;
    }
}

void THttpProxy::ServerClosed()
{
    Control_.Drop();
    HasTarget_ = false;
    // The client knows where an answer ends by the close alone, or requests
    // it sent will never be answered: it must see the close too, and will
    // send those again on a new connection.
    const bool owed = Unframed_ || Upgraded_ || Busy() || InRequestBody_ || !ResponseHead_.empty();
    // With nothing owed the client keeps its connection, and its next request opens a new one
    // because HasTarget_ is false.
    if (owed) {
        Local_.Disconnect();
        return;
    }
    TargetHost_.clear();
    TargetPort_ = 0;
}

THttpProxy::TEnd THttpProxy::AnswerAndClose(const std::string& status, const std::string& line)
{
    const std::string body = line + "\n";
    const std::string answer =
        "HTTP/1.1 " + status +
        "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    Local_.WriteAll(answer.data(), static_cast<int>(answer.size()));
    ::shutdown(Local_.Socket().Fd(), SHUT_WR);
    // A fixed deadline: a client that keeps sending cannot extend it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(LingerMs);
    while (Local_.Connected()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd fd{Local_.Socket().Fd(), POLLIN, 0};
        // The test for 0 also keeps a negative value from poll(), which would wait without limit.
        if (left.count() <= 0 || !PollFor(&fd, 1, static_cast<int>(left.count())))
            break;
        if (Local_.ReadAvailable(Chunk_) <= 0)
            break;
    }
    Local_.Disconnect();
    return TEnd::Closed;
}

} // namespace engine
