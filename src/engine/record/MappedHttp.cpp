/*
 * Follows both directions of a connection as HTTP/1.x messages and tells the trace where each head
 * and body ends. FromClient and FromTarget take pieces of any size, gather a head until it is
 * complete, then count off its body, looping because one piece may hold several messages. They
 * share the mode, which starts undecided and never leaves Off once there, and a queue that pairs
 * each final answer with the oldest unanswered request. Every report carries the number of bytes
 * left in the current piece, from which the trace can place the boundary in its stream.
 */
#include "engine/record/MappedHttp.h"

#include "engine/http/HttpHead.h"
#include "engine/record/ConnectionTrace.h"

#include <optional>
#include <vector>

namespace engine {
namespace {

// Whether a first line is an HTTP/1.x request line.
bool IsRequestLine(std::string_view line)
{
    const std::optional<TRequestLine> parts = SplitRequestLine(line);
    return parts && IsToken(parts->Method) && parts->Version.starts_with("HTTP/1.");
}

// Ok is set as the last step of ReadRequestHead, so each early return means that the end of the
// request cannot be known.
struct TRequestFraming {
    bool Ok = false;
    std::string Host;
    THttpBody Body;
};

TRequestFraming ReadRequestHead(std::string_view head)
{
    TRequestFraming framing;
    const std::size_t lineEnd = head.find('\n');
    const std::optional<TRequestLine> line = SplitRequestLine(head.substr(0, lineEnd));
    if (!line || !IsToken(line->Method) || !line->Version.starts_with("HTTP/1."))
        return framing;
    std::vector<THeaderField> fields;
    if (SplitHeaderFields(head.substr(lineEnd + 1), fields) != THeaderFault::None)
        return framing;
    TContentLength length;
    bool chunked = false;
    for (const THeaderField& field : fields) {
        if (SameText(field.Name, "Host"))
            framing.Host = std::string(field.Value);
        else if (SameText(field.Name, "Content-Length") && length.Add(field.Value) != TContentLength::TFault::None)
            return framing;
        else if (SameText(field.Name, "Transfer-Encoding"))
            chunked = EndsWithChunked(field.Value);
    }
    // Chunked coding outranks a Content-Length, as HTTP/1.1 requires. With neither, a request has
    // no body, so the next byte begins another request.
    if (chunked)
        framing.Body = THttpBody::Chunked();
    else if (length.Present() && length.Length())
        framing.Body = THttpBody::OfLength(*length.Length());
    else if (length.Present())
        return framing;
    else
        framing.Body = THttpBody::Empty();
    framing.Ok = true;
    return framing;
}

} // namespace

TMappedHttp::TMappedHttp(TConnectionTrace& trace, std::string host, int port)
    : Trace_(trace), Host_(std::move(host)), Port_(port)
{}

// Mode_ is set before the trace is told. The trace must not destroy this object inside that call,
// because FromClient reads Mode_ right after Decide returns. When the answer is yes, RequestHead_
// is kept, since it already holds the start of the first request.
void TMappedHttp::Decide(bool http)
{
    if (!http)
        Lose();
    Mode_ = http ? TMode::Http : TMode::Off;
    Trace_.MappedIsHttp(http);
}

// The queue and body states may stay as they are, because both reading loops stop at Off. The
// trace is not told from here.
void TMappedHttp::Lose()
{
    Mode_ = TMode::Off;
    RequestHead_.clear();
    ResponseHead_.clear();
}

void TMappedHttp::FromClient(std::string_view data)
{
    while (!data.empty() && Mode_ != TMode::Off) {
        if (InRequestBody_) {
            // Consume returns how many bytes belonged to the body. With 5 bytes outstanding and a
            // piece of 12, 5 are dropped, MappedRequestEnd gets 7, and the loop reads those 7 as
            // the next head.
            data.remove_prefix(RequestBody_.Consume(data));
            if (RequestBody_.Broken()) {
                Lose();
                return;
            }
            if (RequestBody_.Done()) {
                InRequestBody_ = false;
                Trace_.MappedRequestEnd(data.size());
            }
            continue;
        }
        const std::size_t had = RequestHead_.size();
        RequestHead_.append(data);
        if (Mode_ == TMode::Undecided) {
            // The whole first line decides.
            const std::size_t lineEnd = RequestHead_.find('\n');
            if (lineEnd == std::string::npos) {
                // A first line that does not end within MaxLine settles the matter as not HTTP,
                // which bounds the buffer while undecided.
                if (RequestHead_.size() > MaxLine)
                    Decide(false);
                return;
            }
            Decide(IsRequestLine(std::string_view(RequestHead_).substr(0, lineEnd)));
            if (Mode_ != TMode::Http)
                return;
        }
        // The empty line may be split between two pieces, so the search steps back three bytes,
        // one less than the length of "\r\n\r\n", without rescanning the whole buffer.
        const std::size_t end = FindHeadEnd(RequestHead_, had >= 3 ? had - 3 : 0);
        if (end == std::string::npos) {
            if (RequestHead_.size() > MaxHead)
                Lose();
            return;
        }
        // The buffer also holds bytes from earlier pieces, so only the new part of the head is
        // dropped. With 100 bytes held and a head of 130, that is 30.
        data.remove_prefix(end - had);
        const std::string_view head = std::string_view(RequestHead_).substr(0, end);
        const TRequestFraming framing = ReadRequestHead(head);
        if (!framing.Ok) {
            Lose();
            return;
        }
        // head is a view into RequestHead_, so the trace and the HEAD test must both use it before
        // the buffer is cleared.
        Trace_.MappedRequest(head, framing.Host.empty() ? Host_ + ":" + std::to_string(Port_) : framing.Host,
                             data.size());
        // Queued once the head is complete, not at the end of the body, so an answer that arrives
        // while the body is still crossing finds its request.
        ToHead_.push_back(head.starts_with("HEAD "));
        RequestHead_.clear();
        RequestBody_ = framing.Body;
        InRequestBody_ = !RequestBody_.Done();
        // An empty body is done at once, and no later byte would report its end, so it is reported
        // here.
        if (!InRequestBody_)
            Trace_.MappedRequestEnd(data.size());
    }
}

void TMappedHttp::FromTarget(std::string_view data)
{
    if (Mode_ == TMode::Undecided)
        Decide(false); // the target spoke first: not HTTP
    while (!data.empty() && Mode_ == TMode::Http) {
        if (InResponseBody_) {
            data.remove_prefix(ResponseBody_.Consume(data));
            if (ResponseBody_.Broken()) {
                Lose();
                return;
            }
            if (ResponseBody_.Done()) {
                InResponseBody_ = false;
                Trace_.AnswerEnded(data.size());
            }
            continue;
        }
        const std::size_t had = ResponseHead_.size();
        ResponseHead_.append(data);
        const std::size_t end = FindHeadEnd(ResponseHead_, had >= 3 ? had - 3 : 0);
        if (end == std::string::npos) {
            if (ResponseHead_.size() > MaxHead)
                Lose();
            return;
        }
        data.remove_prefix(end - had);
        TResponseHead response;
        // An answer to HEAD may state a Content-Length yet carries no body; parsed without this
        // flag, the next answer would be swallowed as its content.
        const bool toHead = !ToHead_.empty() && ToHead_.front();
        // An empty queue means an answer without a request, and after a 101 the bytes follow
        // another protocol. In both cases the framing is given up.
        if (ToHead_.empty() || !ParseResponseHead(std::string_view(ResponseHead_).substr(0, end), toHead, response) ||
            response.Status == 101) {
            Lose();
            return;
        }
        Trace_.AnswerHead(std::string_view(ResponseHead_).substr(0, end), data.size());
        ResponseHead_.clear();
        // An interim answer such as 100 has no body and leaves the queue alone, because the final
        // answer to the same request is still to come: 100 then 200 reports two heads but removes
        // one request.
        if (response.Status < 200)
            continue;
        ToHead_.pop_front();
        ResponseBody_ = response.Body;
        InResponseBody_ = !ResponseBody_.Done();
        if (!InResponseBody_)
            Trace_.AnswerEnded(data.size());
    }
}

} // namespace engine
