// Arbitrary bytes as a client's request head and as a server's answer: the
// proxy's parsing must never crash or hang, what it forwards must be a whole
// head without the proxy's own headers, and where a body ends must not
// depend on how the bytes were split into reads.

#include "engine/http/HttpBody.h"
#include "engine/http/HttpHead.h"
#include "engine/http/ProxyRequest.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

// Bytes taken by a body fed in one piece and in pieces of step bytes.
void SameEndWhateverTheSplit(engine::THttpBody body, std::string_view data, std::size_t step)
{
    engine::THttpBody whole = body;
    const std::size_t all = whole.Consume(data);
    std::size_t pieces = 0;
    for (std::size_t at = 0; at < data.size() && !body.Done(); at += step)
        pieces += body.Consume(data.substr(at, std::min(step, data.size() - at)));
    Require(all == pieces && whole.Done() == body.Done() && whole.Broken() == body.Broken());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    try {
        engine::CheckRequestLine(input);
    } catch (const engine::EProxyRequest&) {}
    const std::size_t end = engine::FindHeadEnd(input);
    if (end != std::string_view::npos) {
        try {
            const engine::TProxyRequest request = engine::ParseProxyRequest(input.substr(0, end));
            Require(request.Port >= 1 && request.Port <= 65535 && !request.Host.empty());
            if (!request.Tunnel) {
                const std::string& head = request.ForwardHead;
                Require(head.ends_with("\r\n\r\n") && engine::FindHeadEnd(head) == head.size());
                Require(head.find("\r\nProxy-Connection:") == std::string::npos);
                SameEndWhateverTheSplit(request.Body, input.substr(end), 1 + size % 7);
            }
        } catch (const engine::EProxyRequest&) {}
        engine::TResponseHead response;
        if (engine::ParseResponseHead(input.substr(0, end), size % 2 == 0, response))
            SameEndWhateverTheSplit(response.Body, input.substr(end), 1 + size % 5);
    }
    SameEndWhateverTheSplit(engine::THttpBody::Chunked(), input, 3);
    return 0;
}
