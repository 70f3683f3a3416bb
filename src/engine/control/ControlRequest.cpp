/*
 * Turns the byte stream of one connection into whole HTTP requests, or into one lasting failure.
 * Feed appends to Buffer_ and runs Advance, which alternates between two states: without Pending_
 * it looks for a head through HeadEnd and parses it, with Pending_ it waits for BodyLength_ bytes
 * of body. Finished requests queue in Ready_ until Next takes them. ParseHead reports trouble only
 * through Fail, so Advance looks at Failure_ after calling it. The text helpers at the top decide
 * which bytes a head may hold.
 */
#include "engine/control/ControlRequest.h"

#include <algorithm>
#include <cctype>

namespace engine {
namespace {

// RFC 9110's token characters: methods and header names.
bool IsTokenChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    // isalnum follows the C locale, so the bound keeps letters above ASCII out whatever locale is
    // set.
    if (std::isalnum(u) != 0)
        return u < 0x80;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsToken(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

// Visible ASCII, as an origin-form target must be (anything else is percent-encoded).
bool IsTargetText(std::string_view text)
{
    // Bytes above ASCII fail either way: they are negative where char is signed and above 0x7F
    // where it is not.
    return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// A field value: visible characters, spaces, tabs and bytes above ASCII
// (obs-text); never a NUL or a bare CR, which readers disagree about.
bool IsFieldValue(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u == '\t' || (u >= 0x20 && u != 0x7F);
    });
}

std::string_view TrimSpace(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Whether a comma-separated header value (Connection) names token, in any case.
bool ListHas(std::string_view list, std::string_view token)
{
    // For "keep-alive, Close" and the token "close", the first round compares "keep-alive", the
    // second " Close" trimmed. Without a comma, substr takes the whole rest and the loop ends
    // after it.
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (EqualsAnyCase(TrimSpace(list.substr(0, comma)), token))
            return true;
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

} // namespace

bool EqualsAnyCase(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view TControlRequest::Path() const
{
    // "/stats?x=1" gives "/stats"; without a '?', find returns npos and substr keeps the whole
    // target. The view points into Target, so it must not outlive the request.
    return std::string_view(Target).substr(0, Target.find('?'));
}

std::string_view TControlRequest::Query() const
{
    const std::size_t mark = Target.find('?');
    return mark == std::string::npos ? std::string_view() : std::string_view(Target).substr(mark + 1);
}

std::optional<std::string_view> TControlRequest::Header(std::string_view name) const
{
    for (const auto& [key, value] : Headers) {
        if (EqualsAnyCase(key, name))
            return value;
    }
    return std::nullopt;
}

void TControlRequestReader::Feed(std::string_view bytes)
{
    if (Failure_)
        return;
    Buffer_.append(bytes);
    Advance();
}

std::optional<TControlRequest> TControlRequestReader::Next()
{
    if (Ready_.empty())
        return std::nullopt;
    TControlRequest request = std::move(Ready_.front());
    Ready_.pop_front();
    return request;
}

bool TControlRequestReader::TakeContinue()
{
    // Reading the flag clears it, so one head gets at most one interim answer.
    return std::exchange(Continue_, false);
}

void TControlRequestReader::Fail(int status, std::string text)
{
    // Ready_ is left alone, so requests completed earlier can still be taken. Clearing Buffer_
    // ends the life of the views ParseHead holds into it, so its callers there return at once.
    Failure_ = TFailure{status, std::move(text)};
    Pending_.reset();
    Continue_ = false;
    Buffer_.clear();
    Buffer_.shrink_to_fit();
}

void TControlRequestReader::Advance()
{
    // One piece of bytes may hold several requests, so this goes on until a head or body is
    // incomplete or a failure is set.
    while (!Failure_) {
        if (!Pending_) {
            const std::optional<std::size_t> end = HeadEnd();
            if (!end) {
                if (Buffer_.size() > MaxHead)
                    Fail(413, "request head larger than " + std::to_string(MaxHead) + " bytes");
                return;
            }
            // A head can be complete and still too large when its last bytes arrive together with
            // its end, so the limit is checked here as well.
            if (*end > MaxHead) {
                Fail(413, "request head larger than " + std::to_string(MaxHead) + " bytes");
                return;
            }
            // The head is a view into Buffer_, which is erased just below: whatever ParseHead
            // keeps has to be copied.
            ParseHead(std::string_view(Buffer_).substr(0, *end));
            if (Failure_)
                return;
            Buffer_.erase(0, *end);
            Scanned_ = 0;
            // BodyLength_ is the new head's by now. If its whole body came along with it, the
            // client is not waiting and no interim answer is due.
            Continue_ = Continue_ && Buffer_.size() < BodyLength_;
        }
        if (Buffer_.size() < BodyLength_)
            return;
        // Without a Content-Length, BodyLength_ is 0 and the request completes at once with an
        // empty body; bytes after the body stay as the start of the next head.
        Pending_->Body = Buffer_.substr(0, BodyLength_);
        Buffer_.erase(0, BodyLength_);
        Ready_.push_back(std::move(*Pending_));
        Pending_.reset();
        Continue_ = false;
    }
}

std::optional<std::size_t> TControlRequestReader::HeadEnd()
{
    // Empty lines before a request line are left over from a client's last
    // body: they are passed over (RFC 9112, 2.2).
    const std::size_t start = std::min(Buffer_.find_first_not_of("\r\n"), Buffer_.size());
    // A buffer of nothing but line ends is dropped whole, since the npos of the search was cut to
    // the buffer's size.
    if (start > 0) {
        Buffer_.erase(0, start);
        Scanned_ = 0;
    }
    // A head ends with an empty line, its line ends CRLF or (leniently) LF.
    for (std::size_t at = Buffer_.find('\n', Scanned_); at != std::string::npos; at = Buffer_.find('\n', at + 1)) {
        // The length returned includes the empty line. "GET / HTTP/1.1" is 14 characters, so with
        // LF ends the first LF is at 14 and the head is 16 long; with CRLF it is at 15 and the
        // head is 18 long.
        if (at + 1 < Buffer_.size() && Buffer_[at + 1] == '\n')
            return at + 2;
        if (at + 2 < Buffer_.size() && Buffer_[at + 1] == '\r' && Buffer_[at + 2] == '\n')
            return at + 3;
        // The next search starts again at this same LF, so an empty line split between two pieces
        // is still found.
        if (at + 2 >= Buffer_.size()) {
            // Not known yet: the bytes that decide have not come.
            Scanned_ = at;
            return std::nullopt;
        }
    }
    Scanned_ = Buffer_.size();
    return std::nullopt;
}

void TControlRequestReader::ParseHead(std::string_view head)
{
    std::vector<std::string_view> lines;
    // HeadEnd's length ends on an LF, so each find succeeds and end + 1 stays within the head.
    for (std::size_t from = 0; from < head.size();) {
        const std::size_t end = head.find('\n', from);
        std::string_view line = head.substr(from, end - from);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (!line.empty())
            lines.push_back(line);
        from = end + 1;
    }
    if (lines.empty())
        return Fail(400, "empty request");

    const std::string_view requestLine = lines.front();
    const std::size_t space1 = requestLine.find(' ');
    // In "GET /line HTTP/1.1" the spaces are at 3 and 9, giving "GET", "/line" and "HTTP/1.1". A
    // further space lands in the version, which then matches nothing.
    const std::size_t space2 = space1 == std::string_view::npos ? space1 : requestLine.find(' ', space1 + 1);
    if (space2 == std::string_view::npos)
        return Fail(400, "malformed request line");
    const std::string_view method = requestLine.substr(0, space1);
    const std::string_view target = requestLine.substr(space1 + 1, space2 - space1 - 1);
    const std::string_view version = requestLine.substr(space2 + 1);
    if (!IsToken(method))
        return Fail(400, "malformed method");
    if (target.empty() || target.front() != '/' || !IsTargetText(target))
        return Fail(400, "the target must be a path such as /line");
    const bool http10 = version == "HTTP/1.0";
    if (version != "HTTP/1.1" && !http10) {
        // "HTTP/2.0" has the right form and gets 505; "HTTP/2" or "http/1.1" gets 400.
        const bool wellFormed = version.size() == 8 && version.starts_with("HTTP/") && IsDigit(version[5]) &&
                                version[6] == '.' && IsDigit(version[7]);
        return wellFormed ? Fail(505, "only HTTP/1.1 is served") : Fail(400, "malformed request line");
    }

    TControlRequest request;
    request.Method = method;
    request.Target = target;
    int hosts = 0;
    std::optional<std::string_view> length;
    bool chunked = false;
    bool expectContinue = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::size_t colon = line.find(':');
        // A folded line (leading space) or a space before the colon is how
        // requests are smuggled past readers that disagree: refused.
        if (colon == std::string_view::npos || !IsToken(line.substr(0, colon)))
            return Fail(400, "malformed header line");
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = TrimSpace(line.substr(colon + 1));
        if (!IsFieldValue(value))
            return Fail(400, "malformed header value");
        if (EqualsAnyCase(name, "Host")) {
            ++hosts;
        } else if (EqualsAnyCase(name, "Content-Length")) {
            if (value.empty() || !std::all_of(value.begin(), value.end(), IsDigit))
                return Fail(400, "malformed Content-Length");
            // Equal repeats pass, but the comparison is of text, so "5" and "05" conflict.
            if (length && *length != value)
                return Fail(400, "conflicting Content-Length headers");
            length = value;
        } else if (EqualsAnyCase(name, "Transfer-Encoding")) {
            // Any Transfer-Encoding counts, whatever its value, because bodies are framed by
            // Content-Length alone.
            chunked = true;
        } else if (EqualsAnyCase(name, "Connection")) {
            if (ListHas(value, "close"))
                request.KeepAlive = false;
        } else if (EqualsAnyCase(name, "Expect")) {
            expectContinue = EqualsAnyCase(value, "100-continue");
        }
        request.Headers.emplace_back(name, value);
    }
    // A request without a Host passes here; the control server's own host check refuses it with
    // 403.
    if (hosts > 1)
        return Fail(400, "more than one Host header");
    if (chunked && length)
        return Fail(400, "both Transfer-Encoding and Content-Length");
    if (chunked)
        return Fail(411, "send the body with a Content-Length, not chunked");
    // HTTP/1.0 closes by default, so the connection is kept only when the client asks for it, and
    // "close" wins over "keep-alive".
    if (http10) {
        const std::optional<std::string_view> connection = request.Header("Connection");
        request.KeepAlive = connection && ListHas(*connection, "keep-alive") && !ListHas(*connection, "close");
    }

    BodyLength_ = 0;
    if (length) {
        std::size_t bodyLength = 0;
        for (const char digit : *length) {
            bodyLength = bodyLength * 10 + static_cast<std::size_t>(digit - '0');
            // Checking after each digit keeps the number from overflowing however long the header
            // is: 65536 passes, while 65537 is refused at its last digit.
            if (bodyLength > MaxBody)
                return Fail(413, "request body larger than " + std::to_string(MaxBody) + " bytes");
        }
        BodyLength_ = bodyLength;
    }
    Continue_ = expectContinue && BodyLength_ > 0;
    Pending_ = std::move(request);
}

} // namespace engine
