#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine {

// One complete request to the control API.
struct TControlRequest {
    std::string Method;                                       // as sent: methods are case-sensitive
    std::string Target;                                       // origin form, as sent: the path and its query
    std::vector<std::pair<std::string, std::string>> Headers; // in order, names as sent, values trimmed
    std::string Body;
    // The client keeps its connection after the answer.
    bool KeepAlive = true;

    // The target up to its query.
    std::string_view Path() const;
    // What follows '?', without it; empty when there is none.
    std::string_view Query() const;
    // The value of the first header of that name, in any case; nothing when there is none.
    std::optional<std::string_view> Header(std::string_view name) const;

    bool operator==(const TControlRequest&) const = default;
};

// Reads the requests of one connection from its bytes as they come, in
// pieces of any size: HTTP/1.1 with bodies framed by Content-Length. A
// request it cannot frame ends the connection: from then on Failure() holds
// the status to answer with (400, 411, 413 or 505) and its reason, and
// further bytes are ignored.
class TControlRequestReader {
public:
    // A head or a body larger than this is refused with 413: the API's
    // requests are small, and the connection's buffer stays bounded.
    static constexpr std::size_t MaxHead = 64 * 1024;
    static constexpr std::size_t MaxBody = 64 * 1024;

    struct TFailure {
        int Status = 0;
        std::string Text;

        bool operator==(const TFailure&) const = default;
    };

    void Feed(std::string_view bytes);
    // The next complete request, oldest first; those before a failure come out too.
    std::optional<TControlRequest> Next();
    const std::optional<TFailure>& Failure() const { return Failure_; }
    // True once for a head that asked for "100 Continue" and whose body has
    // not all come yet: such a client waits for the interim answer (curl does,
    // for a second) before it sends the body.
    bool TakeContinue();
    // Nothing of a request has come yet: no part of a head or body waits, and
    // no complete request is still to be taken.
    bool Idle() const { return Buffer_.empty() && !Pending_ && Ready_.empty() && !Failure_; }

private:
    void Advance();
    // The head's length when its empty line is in Buffer_, else nothing.
    std::optional<std::size_t> HeadEnd();
    void ParseHead(std::string_view head);
    void Fail(int status, std::string text);

    std::string Buffer_;
    // Where the search for the head's end goes on: all before it has been looked at.
    std::size_t Scanned_ = 0;
    // A head that has been read, waiting for BodyLength_ bytes of body.
    std::optional<TControlRequest> Pending_;
    std::size_t BodyLength_ = 0;
    bool Continue_ = false;
    std::deque<TControlRequest> Ready_;
    std::optional<TFailure> Failure_;
};

} // namespace engine
