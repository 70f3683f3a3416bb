#include "engine/http/HttpBody.h"

#include "engine/http/HttpHead.h"

#include <algorithm>

namespace engine {
namespace {

// A chunk size beyond this many hex digits would overflow the count.
constexpr int MaxSizeDigits = 15;

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// A body without bytes is done from the start, so the caller need not call Consume to learn that
// the next message follows at once.
THttpBody::THttpBody(TKind kind, std::uint64_t length)
    : Kind_(kind), Done_(kind == TKind::None || (kind == TKind::Length && length == 0)), Remaining_(length)
{}

std::size_t THttpBody::Consume(std::string_view data)
{
    if (Done_)
        return 0;
    switch (Kind_) {
    case TKind::Length: {
        // The minimum is taken in 64 bits; it is at most data.size(), so narrowing it loses
        // nothing.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(Remaining_, data.size()));
        Remaining_ -= n;
        Done_ = Remaining_ == 0;
        return n;
    }
    case TKind::Chunked:
        return ConsumeChunked(data);
    case TKind::UntilClose:
        return data.size();
    case TKind::None:
        break;
    }
    return 0;
}

// Runs a state machine that may stop at any byte and resume with the next piece.
// "5\r\nhello\r\n0\r\n\r\n" goes Size, Extension, Data for five bytes, DataEnd, then Size and
// Extension again; the size 0 leads to Trailer, whose empty line sets Done_.
std::size_t THttpBody::ConsumeChunked(std::string_view data)
{
    std::size_t i = 0;
    while (i < data.size() && !Done_) {
        const char c = data[i];
        switch (State_) {
        case TChunkState::Size:
            if (const int v = HexValue(c); v >= 0) {
                // Fifteen digits make 60 bits, which Remaining_ holds. On the sixteenth the
                // framing counts as broken: Kind_ changes so that later Consume calls take
                // everything, and Done_ stays false.
                if (++SizeDigits_ > MaxSizeDigits) {
                    Broken_ = true;
                    Kind_ = TKind::UntilClose;
                    return data.size();
                }
                Remaining_ = Remaining_ * 16 + static_cast<std::uint64_t>(v);
                ++i;
                break;
            }
            // A size line must start with a digit; an empty one gives no chunk length to go on
            // with.
            if (SizeDigits_ == 0) {
                Broken_ = true;
                Kind_ = TKind::UntilClose;
                return data.size();
            }
            // i stays put so that Extension sees this character too: it may be the '\n' that ends
            // the size line.
            State_ = TChunkState::Extension;
            break;
        case TChunkState::Extension:
            ++i;
            if (c == '\n') {
                // Remaining_ needs no reset for the next size: Data leaves it at 0, and Size
                // builds the number up from there.
                SizeDigits_ = 0;
                State_ = Remaining_ == 0 ? TChunkState::Trailer : TChunkState::Data;
                LineEmpty_ = true;
            }
            break;
        case TChunkState::Data: {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(Remaining_, data.size() - i));
            Remaining_ -= n;
            i += n;
            if (Remaining_ == 0)
                State_ = TChunkState::DataEnd;
            break;
        }
        // Skips the line end after the chunk's data, up to and including '\n'.
        case TChunkState::DataEnd:
            ++i;
            if (c == '\n')
                State_ = TChunkState::Size;
            break;
        case TChunkState::Trailer:
            // Trailer lines up to an empty one, which ends the body.
            ++i;
            if (c == '\n') {
                if (LineEmpty_)
                    Done_ = true;
                // Each new line counts as empty until a character other than CR turns up, so
                // "\r\n" and a lone "\n" both end the trailer.
                LineEmpty_ = true;
            } else if (c != '\r') {
                LineEmpty_ = false;
            }
            break;
        }
    }
    // Less than data.size() when the body ended inside data; the rest is left for the next
    // message.
    return i;
}

// A "close" in any of the values wins over "keep-alive", for both versions.
bool KeepsAlive(std::string_view version, const std::vector<std::string_view>& connectionOptions)
{
    const auto lists = [&](std::string_view token) {
        for (const std::string_view options : connectionOptions) {
            if (ListsToken(options, token))
                return true;
        }
        return false;
    };
    // HTTP/1.1 keeps it unless told otherwise; HTTP/1.0 only when asked to.
    if (version == "HTTP/1.0")
        return lists("keep-alive") && !lists("close");
    return !lists("close");
}

bool ParseResponseHead(std::string_view head, bool toHeadRequest, TResponseHead& response)
{
    // "HTTP/1.x NNN reason"
    const std::size_t lineEnd = head.find('\n');
    const std::string_view line = head.substr(0, lineEnd);
    if (line.size() < 12 || !line.starts_with("HTTP/1.") || line[8] != ' ')
        return false;
    int status = 0;
    for (std::size_t i = 9; i < 12; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return false;
        status = status * 10 + (line[i] - '0');
    }
    if (line.size() > 12 && line[12] != ' ' && line[12] != '\r')
        return false;
    std::vector<THeaderField> fields;
    if (SplitHeaderFields(head.substr(lineEnd + 1), fields) != THeaderFault::None)
        return false;
    response.Status = status;
    std::vector<std::string_view> connection;
    for (const THeaderField& field : fields) {
        if (SameText(field.Name, "Connection"))
            connection.push_back(field.Value);
    }
    response.KeepAlive = KeepsAlive(line.substr(0, 8), connection);
    if (toHeadRequest || (status >= 100 && status < 200) || status == 204 || status == 304) {
        response.Body = THttpBody::Empty();
        return true;
    }
    std::string_view transferEncoding;
    TContentLength length;
    bool lengthValid = true;
    for (const THeaderField& field : fields) {
        if (SameText(field.Name, "Transfer-Encoding"))
            transferEncoding = field.Value;
        else if (SameText(field.Name, "Content-Length"))
            lengthValid = length.Add(field.Value) == TContentLength::TFault::None && lengthValid;
    }
    if (!transferEncoding.empty())
        response.Body = EndsWithChunked(transferEncoding) ? THttpBody::Chunked() : THttpBody::UntilClose();
    else if (lengthValid && length.Length())
        response.Body = THttpBody::OfLength(*length.Length());
    else
        response.Body = THttpBody::UntilClose();
    return true;
}

bool EndsWithChunked(std::string_view transferEncoding)
{
    return SameText(TrimBlanks(transferEncoding.substr(transferEncoding.rfind(',') + 1)), "chunked");
}

} // namespace engine
