// Requests to the control API read off a connection's bytes, however the
// bytes are split into reads.
#include "engine/control/ControlRequest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using engine::TControlRequest;
using engine::TControlRequestReader;
using namespace std::string_literals;

namespace {

struct TReadOutcome {
    std::vector<TControlRequest> Requests;
    // Zero stands for no failure, as no case expects that status.
    int FailureStatus = 0;
    bool AskedToContinue = false;
};

// Everything the reader makes of data fed in pieces of step bytes.
TReadOutcome ReadInPieces(const std::string& data, std::size_t step)
{
    TControlRequestReader reader;
    TReadOutcome outcome;
    // A step larger than the data gives one piece, and substr cuts the last piece short. A step of
    // zero would never end.
    for (std::size_t at = 0; at < data.size(); at += step) {
        reader.Feed(std::string_view(data).substr(at, step));
        // The call stands left of || so that it is made after each Feed. The other way round, a
        // flag already set would skip it.
        outcome.AskedToContinue = reader.TakeContinue() || outcome.AskedToContinue;
        // One piece can complete several requests, so the reader is emptied before the next Feed.
        while (std::optional<TControlRequest> request = reader.Next())
            outcome.Requests.push_back(std::move(*request));
    }
    // Asked once at the end: the loop goes on feeding after a failure, so the status also has to
    // outlast later pieces.
    outcome.FailureStatus = reader.Failure() ? reader.Failure()->Status : 0;
    return outcome;
}

} // namespace

TEST(ControlRequestTest, PipelinedRequestsComeOutWholeWhateverTheSplit)
{
    // Mixes what framing must cope with: an empty line before the first request, CRLF and bare LF
    // line ends, a padded value, and a body followed directly by the next request. The body
    // {"a":1} is the 7 bytes announced.
    const std::string data = "\r\nPUT /line?unit=bps HTTP/1.1\r\nHost: localhost:1\r\ncontent-length: 7\r\n"
                             "X-Note:  padded\t \r\n\r\n{\"a\":1}"
                             "GET /stats HTTP/1.1\nHost: localhost:1\nConnection: keep-alive, Close\n\n"
                             "DELETE /connections/3 HTTP/1.0\r\nContent-Length: 0\r\n\r\n";
    // The whole data at once, then byte by byte, so that a split falls between any two bytes, line
    // ends included.
    for (const std::size_t step : {data.size(), std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
        SCOPED_TRACE(step);
        const TReadOutcome outcome = ReadInPieces(data, step);
        ASSERT_EQ(outcome.Requests.size(), 3U);
        EXPECT_EQ(outcome.FailureStatus, 0);
        const TControlRequest& put = outcome.Requests[0];
        EXPECT_EQ(put.Method, "PUT");
        EXPECT_EQ(put.Path(), "/line");
        EXPECT_EQ(put.Query(), "unit=bps");
        EXPECT_EQ(put.Body, "{\"a\":1}");
        // Names are matched without regard to case, and the value comes back as text.
        EXPECT_EQ(put.Header("CONTENT-LENGTH"), "7");
        EXPECT_EQ(put.Header("x-note"), "padded");
        // A header that was not sent is nullopt, which differs from one sent empty.
        EXPECT_EQ(put.Header("Origin"), std::nullopt);
        EXPECT_TRUE(put.KeepAlive);
        EXPECT_EQ(outcome.Requests[1].Target, "/stats");
        EXPECT_EQ(outcome.Requests[1].Query(), "");
        // Connection is a list here: close wins over keep-alive beside it, in whatever case it is
        // written.
        EXPECT_FALSE(outcome.Requests[1].KeepAlive);
        EXPECT_EQ(outcome.Requests[2].Method, "DELETE");
        EXPECT_FALSE(outcome.Requests[2].KeepAlive); // HTTP/1.0 closes unless asked not to
    }
}

TEST(ControlRequestTest, RequestsThatCannotBeFramedEndTheConnection)
{
    const std::string ok = "GET / HTTP/1.1\r\nHost: h:1\r\n\r\n";
    struct TCase {
        std::string Data;
        int Status;
    };
    // The value with a zero byte needs the s suffix, since a plain literal would end at that byte.
    // The longest Content-Length does not fit in 64 bits and must still count as too large, not
    // wrap to a small number. The last case has no line end of its own, so the limit must apply
    // before the head is complete.
    const std::vector<TCase> cases = {
        {"HELLO\r\n\r\n", 400},
        {"GET  / HTTP/1.1\r\n\r\n", 400},
        {"GET http://h/ HTTP/1.1\r\n\r\n", 400},
        {"GET / HTTP/1.1 \r\n\r\n", 400},
        {"GET / HTTP/2.0\r\n\r\n", 505},
        {"G\x01T / HTTP/1.1\r\n\r\n", 400},
        {"GET /a\x7F HTTP/1.1\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost : h:1\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: h:1\r\n folded\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nX: a\0b\r\n\r\n"s, 400},
        {"GET / HTTP/1.1\r\nHost: a:1\r\nHost: b:1\r\n\r\n", 400},
        {"PUT / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
        {"PUT / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
        {"PUT / HTTP/1.1\r\nContent-Length: 0x10\r\n\r\n", 400},
        {"PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 411},
        {"PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", 400},
        {"PUT / HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", 413},
        {"PUT / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 413},
        {"GET / HTTP/1.1\r\nX: " + std::string(TControlRequestReader::MaxHead, 'a') + "\r\n\r\n", 413},
        {"GET / HTTP/1.1\r\nX: " + std::string(TControlRequestReader::MaxHead, 'a'), 413},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Data.substr(0, 80));
        // A good request before the bad one is still served; nothing after it is read.
        std::string data = ok;
        data += c.Data;
        data += ok;
        // The first step, 1048576 bytes, passes each case in one piece; the second splits it into
        // many.
        for (const std::size_t step : {std::size_t{1} << 20, std::size_t{3}}) {
            const TReadOutcome outcome = ReadInPieces(data, step);
            // A count of 2 would mean that the reader went on after the failure and took the
            // trailing good request, whose start can no longer be trusted.
            EXPECT_EQ(outcome.Requests.size(), 1U);
            EXPECT_EQ(outcome.FailureStatus, c.Status);
        }
    }
    // At the limits themselves the request is served.
    const std::string body(TControlRequestReader::MaxBody, 'b');
    // Pieces of 4096 bytes make the body arrive over many reads.
    const TReadOutcome largest =
        ReadInPieces("PUT / HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body, 4096);
    ASSERT_EQ(largest.Requests.size(), 1U);
    EXPECT_EQ(largest.Requests[0].Body, body);
}

TEST(ControlRequestTest, ContinueIsAskedForOnlyWhileTheBodyIsMissing)
{
    const std::string head = "PUT /line HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n";
    // The first piece ends exactly with the head, so the two body bytes are still to come. Two
    // bytes more per piece, as in the next check, and the body is there already, so there is
    // nothing to ask for.
    EXPECT_TRUE(ReadInPieces(head + "{}", head.size()).AskedToContinue);
    EXPECT_FALSE(ReadInPieces(head + "{}", head.size() + 2).AskedToContinue);
    // The body is late here too, as 10 bytes end inside the request line, but without an Expect
    // header the client is not waiting.
    EXPECT_FALSE(ReadInPieces("PUT /line HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", 10).AskedToContinue);
}
