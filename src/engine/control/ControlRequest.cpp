#include "engine/control/ControlRequest.h"

#include "engine/http/HttpHead.h"

#include <algorithm>

namespace engine {
namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Visible ASCII, as an origin-form target must be (anything else is percent-encoded).
bool IsTargetText(std::string_view text)
{
    // Bytes above ASCII fail either way: they are negative where char is signed and above 0x7F
    // where it is not.
    return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

} // namespace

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
        if (SameText(key, name))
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
    if (start > 0) {
        Buffer_.erase(0, start);
        Scanned_ = 0;
    }
    // A head ends with an empty line, its line ends CRLF or (leniently) LF.
    const std::size_t end = FindHeadEnd(Buffer_, Scanned_);
    if (end != std::string::npos)
        return end;
    Scanned_ = Buffer_.size();
    return std::nullopt;
}

void TControlRequestReader::ParseHead(std::string_view head)
{
    if (head.find_first_not_of("\r\n") == std::string_view::npos)
        return Fail(400, "empty request");
    const std::size_t lineEnd = head.find('\n');
    const std::optional<TRequestLine> line = SplitRequestLine(head.substr(0, lineEnd));
    if (!line)
        return Fail(400, "malformed request line");
    const std::string_view method = line->Method;
    const std::string_view target = line->Target;
    const std::string_view version = line->Version;
    if (!IsToken(method))
        return Fail(400, "malformed method");
    if (target.empty() || target.front() != '/' || !IsTargetText(target))
        return Fail(400, "the target must be a path such as /line");
    const bool http10 = version == "HTTP/1.0";
    if (version != "HTTP/1.1" && !http10) {
        const bool wellFormed = version.size() == 8 && version.starts_with("HTTP/") && IsDigit(version[5]) &&
                                version[6] == '.' && IsDigit(version[7]);
        return wellFormed ? Fail(505, "only HTTP/1.1 is served") : Fail(400, "malformed request line");
    }
    std::vector<THeaderField> fields;
    switch (SplitHeaderFields(head.substr(lineEnd + 1), fields)) {
    case THeaderFault::Line:
        return Fail(400, "malformed header line");
    case THeaderFault::Value:
        return Fail(400, "malformed header value");
    case THeaderFault::None:
        break;
    }

    TControlRequest request;
    request.Method = method;
    request.Target = target;
    int hosts = 0;
    TContentLength length;
    bool chunked = false;
    bool expectContinue = false;
    for (const auto& [name, value] : fields) {
        if (SameText(name, "Host")) {
            ++hosts;
        } else if (SameText(name, "Content-Length")) {
            switch (length.Add(value)) {
            case TContentLength::TFault::Malformed:
                return Fail(400, "malformed Content-Length");
            case TContentLength::TFault::Conflicting:
                return Fail(400, "conflicting Content-Length headers");
            case TContentLength::TFault::None:
                break;
            }
        } else if (SameText(name, "Transfer-Encoding")) {
            chunked = true;
        } else if (SameText(name, "Connection")) {
            if (ListsToken(value, "close"))
                request.KeepAlive = false;
        } else if (SameText(name, "Expect")) {
            expectContinue = SameText(value, "100-continue");
        }
        request.Headers.emplace_back(name, value);
    }
    if (hosts > 1)
        return Fail(400, "more than one Host header");
    if (chunked && length.Present())
        return Fail(400, "both Transfer-Encoding and Content-Length");
    if (chunked)
        return Fail(411, "send the body with a Content-Length, not chunked");
    if (http10) {
        const std::optional<std::string_view> connection = request.Header("Connection");
        request.KeepAlive = connection && ListsToken(*connection, "keep-alive") && !ListsToken(*connection, "close");
    }

    BodyLength_ = 0;
    if (length.Present()) {
        if (!length.Length() || *length.Length() > MaxBody)
            return Fail(413, "request body larger than " + std::to_string(MaxBody) + " bytes");
        BodyLength_ = static_cast<std::size_t>(*length.Length());
    }
    Continue_ = expectContinue && BodyLength_ > 0;
    Pending_ = std::move(request);
}

} // namespace engine
