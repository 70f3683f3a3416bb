#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace engine {

// Where an HTTP message body ends, found while its bytes stream past: the
// proxy forwards them unchanged and only needs to know where the next
// message begins.
class THttpBody {
public:
    enum class TKind { None, Length, Chunked, UntilClose };

    THttpBody() = default;
    static THttpBody Empty() { return THttpBody(TKind::None, 0); }
    static THttpBody OfLength(std::uint64_t length) { return THttpBody(TKind::Length, length); }
    static THttpBody Chunked() { return THttpBody(TKind::Chunked, 0); }
    static THttpBody UntilClose() { return THttpBody(TKind::UntilClose, 0); }

    TKind Kind() const { return Kind_; }
    // The body has ended (an until-close body never does).
    bool Done() const { return Done_; }
    // A chunked body whose framing broke: where it ends is unknown.
    bool Broken() const { return Broken_; }

    // Of the next bytes, how many belong to this body (all of them until
    // it is done; an until-close body takes everything).
    std::size_t Consume(std::string_view data);

private:
    enum class TChunkState { Size, Extension, Data, DataEnd, Trailer };

    THttpBody(TKind kind, std::uint64_t length);
    std::size_t ConsumeChunked(std::string_view data);

    TKind Kind_ = TKind::None;
    bool Done_ = true;
    bool Broken_ = false;
    std::uint64_t Remaining_ = 0;
    TChunkState State_ = TChunkState::Size;
    int SizeDigits_ = 0;
    bool LineEmpty_ = true;
};

// Where a message head ends: the offset just past its empty line ("\r\n\r\n",
// a lone "\n\n" too), or npos while it is incomplete. from is where to start
// looking, for a head that grows piece by piece.
std::size_t FindHeadEnd(std::string_view data, std::size_t from = 0);

// One "Name: value" line of a head, the value without its surrounding blanks.
struct THeaderField {
    std::string_view Name;
    std::string_view Value;
};

// The lines of a head after its first one, up to the empty line. False when
// one is not a header line (no name, blanks before the colon, or a folded
// continuation, which the current rules no longer allow).
bool SplitHeaderFields(std::string_view lines, std::vector<THeaderField>& fields);

// ASCII comparison without regard to letter case, as header names are compared.
bool SameText(std::string_view a, std::string_view b);

// The value of a Content-Length header: digits only, at most 18 of them.
bool ParseContentLength(std::string_view value, std::uint64_t& length);

// Whether the last of a Transfer-Encoding's codings is chunked.
bool EndsWithChunked(std::string_view transferEncoding);

// Whether a comma-separated header value lists token (letter case aside).
bool ListsToken(std::string_view value, std::string_view token);

// Whether the connection stays open after a message of this version whose
// connection options (the Connection headers' values) are these.
bool KeepsAlive(std::string_view version, const std::vector<std::string_view>& connectionOptions);

// What the head of a response says about the body that follows it.
struct TResponseHead {
    int Status = 0;
    THttpBody Body;
    bool KeepAlive = true; // the server keeps the connection after it
};

// Reads a complete response head; toHeadRequest when the request was HEAD.
// False when it is not an HTTP/1 response head at all.
bool ParseResponseHead(std::string_view head, bool toHeadRequest, TResponseHead& response);

} // namespace engine
