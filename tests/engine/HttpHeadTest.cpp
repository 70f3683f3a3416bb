// The words of a head as the control API and the proxy both read them: each head here goes through the
// control API's reader, the proxy's request parser and the proxy's reading of a target's answer, which
// must agree where they used to differ.
#include "engine/control/ControlRequest.h"
#include "engine/http/HttpBody.h"
#include "engine/http/HttpHead.h"
#include "engine/http/ProxyRequest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// What the control API's reader makes of one request: its status (0: served) and its body.
struct TControlOutcome {
    int Status = 0;
    std::string Body;
};

TControlOutcome ReadControl(const std::string& headers, const std::string& body)
{
    engine::TControlRequestReader reader;
    reader.Feed("PUT /line HTTP/1.1\r\nHost: localhost:1\r\n" + headers + "\r\n" + body);
    if (reader.Failure())
        return {reader.Failure()->Status, {}};
    const std::optional<engine::TControlRequest> request = reader.Next();
    return request ? TControlOutcome{0, request->Body} : TControlOutcome{-1, {}};
}

// The body length the proxy forwards a request with; nothing when it refuses the request.
std::optional<std::uint64_t> ProxyLength(const std::string& headers)
{
    try {
        const engine::TProxyRequest request =
            engine::ParseProxyRequest("POST http://h/ HTTP/1.1\r\nHost: h\r\n" + headers + "\r\n");
        EXPECT_EQ(request.Body.Kind(), engine::THttpBody::TKind::Length);
        engine::THttpBody body = request.Body;
        return body.Consume(std::string(64, 'x'));
    } catch (const engine::EProxyRequest&) {
        return std::nullopt;
    }
}

} // namespace

TEST(HttpHeadTest, ContentLengthIsReadAlikeByTheControlApiAndTheProxy)
{
    constexpr int Served = 0;
    struct TCase {
        std::string Headers;
        // The length, or nothing for a head that gives none the readers may trust.
        std::optional<std::uint64_t> Length;
        int ControlStatus; // Served, or the status the control API refuses the request with
    };
    const std::string largest = std::string(engine::TContentLength::MaxDigits, '9');
    const std::vector<TCase> cases = {
        {"Content-Length: 5\r\n", 5, Served},
        {"Content-Length: \t 5 \r\n", 5, Served}, // blanks around a value are not part of it
        {"Content-Length: 05\r\n", 5, Served},
        {"Content-Length: 5\r\nContent-Length: 5\r\n", 5, Served},
        {"Content-Length: +5\r\n", std::nullopt, 400},
        {"Content-Length: 5 5\r\n", std::nullopt, 400},
        {"Content-Length: 5, 5\r\n", std::nullopt, 400},
        {"Content-Length: 5,6\r\n", std::nullopt, 400},
        {"Content-Length:\r\n", std::nullopt, 400},
        // The same number in other words is no agreement: a reader that takes the text, the first or the
        // last header would frame another body. The proxy used to compare the numbers.
        {"Content-Length: 5\r\nContent-Length: 05\r\n", std::nullopt, 400},
        {"Content-Length: 5\r\nContent-Length: 6\r\n", std::nullopt, 400},
        // Beyond eighteen digits a length is too large, whatever its number: the proxy used to refuse
        // such, and the control API to read zero-padded ones.
        {"Content-Length: " + largest + "\r\n", std::stoull(largest), 413},
        {"Content-Length: 1" + largest + "\r\n", std::nullopt, 413},
        {"Content-Length: 00000000000000000005\r\n", std::nullopt, 413},
        {"Content-Length: 99999999999999999999999999999999\r\n", std::nullopt, 413},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Headers);
        const TControlOutcome control = ReadControl(c.Headers, "hello");
        EXPECT_EQ(control.Status, c.ControlStatus);
        if (c.ControlStatus == Served) {
            EXPECT_EQ(control.Body, std::string("hello").substr(0, *c.Length));
        }

        const std::optional<std::uint64_t> proxied = ProxyLength(c.Headers);
        EXPECT_EQ(proxied.has_value(), c.Length.has_value());
        if (proxied && c.Length) {
            EXPECT_EQ(*proxied, std::min<std::uint64_t>(*c.Length, 64));
        }

        // A target's answer without a trustworthy length runs until the close.
        engine::TResponseHead response;
        ASSERT_TRUE(engine::ParseResponseHead("HTTP/1.1 200 OK\r\n" + c.Headers + "\r\n", false, response));
        EXPECT_EQ(response.Body.Kind(),
                  c.Length ? engine::THttpBody::TKind::Length : engine::THttpBody::TKind::UntilClose);
    }
}

TEST(HttpHeadTest, HeaderLinesAreTokensAndValuesAsTheControlApiTookThem)
{
    // The proxy used to take any name without blanks and any value, and passed them on to the target.
    const std::vector<std::string> refused = {
        "Na(me: x\r\n", "X/Y: x\r\n",   "\xC3\x9C: x\r\n", ": x\r\n",   "X : x\r\n",
        "X: a\rb\r\n",  "X: a\0b\r\n"s, "X: a\x7F\r\n",    " X: x\r\n",
    };
    for (const std::string& line : refused) {
        SCOPED_TRACE(line);
        EXPECT_EQ(ReadControl(line, "").Status, 400);
        EXPECT_THROW(engine::ParseProxyRequest("GET http://h/ HTTP/1.1\r\nHost: h\r\n" + line + "\r\n"),
                     engine::EProxyRequest);
        // An answer whose head cannot be read leaves where the answers end unknown.
        engine::TResponseHead response;
        EXPECT_FALSE(engine::ParseResponseHead("HTTP/1.1 200 OK\r\n" + line + "\r\n", false, response));
    }
    // Bytes above ASCII and tabs are a value's own; the proxy passes them on as they came.
    const std::string line = "X-Name: caf\xC3\xA9\tau lait\r\n";
    EXPECT_EQ(ReadControl(line, "").Status, 0);
    EXPECT_NE(engine::ParseProxyRequest("GET http://h/ HTTP/1.1\r\nHost: h\r\n" + line + "\r\n").ForwardHead.find(line),
              std::string::npos);
}
