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

// Whether the last of a Transfer-Encoding's codings is chunked.
bool EndsWithChunked(std::string_view transferEncoding);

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
