// Request heads as a proxy gets them, and where message bodies end.
#include "engine/http/HttpBody.h"
#include "engine/http/ProxyRequest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using engine::EProxyRequest;
using engine::ParseProxyRequest;
using engine::THttpBody;

// The absolute target is taken apart: its authority becomes Host and Port, which say where to
// connect, and only path and query stay in the forwarded request line.
TEST(ProxyRequestTest, AbsoluteFormGoesOnInOriginFormWithoutTheProxysHeaders)
{
    // The header names differ in case on purpose of the check: proxy-authorization must go
    // although it is in lower case, and Accept, sent without a space after its colon, comes out
    // with one.
    const auto r = ParseProxyRequest("GET http://Example.com:8080/a/b?q=1 HTTP/1.1\r\n"
                                     "Host: Example.com:8080\r\n"
                                     "Proxy-Connection: keep-alive\r\n"
                                     "proxy-authorization: Basic eDp5\r\n"
                                     "Accept:*/*\r\n"
                                     "\r\n");
    EXPECT_FALSE(r.Tunnel);
    EXPECT_EQ(r.Host, "Example.com");
    EXPECT_EQ(r.Port, 8080);
    EXPECT_EQ(r.ForwardHead, "GET /a/b?q=1 HTTP/1.1\r\nHost: Example.com:8080\r\nAccept: */*\r\n\r\n");
    // A request with neither Content-Length nor Transfer-Encoding has no body, so it counts as
    // done before a single byte is consumed.
    EXPECT_TRUE(r.Body.Done());
}

TEST(ProxyRequestTest, TargetsAndBodies)
{
    // An empty FirstLine marks a CONNECT case: the loop then expects Tunnel to be set and
    // ForwardHead to hold nothing.
    struct TCase {
        std::string Head;
        std::string Host;
        int Port;
        std::string FirstLine;
        THttpBody::TKind Body;
    };
    // The plain targets cover the defaults: no port means 80, no path means "/", and "?x" alone
    // becomes "/?x". An IPv6 literal loses its brackets in Host, the scheme may be in upper case,
    // and a fragment is not forwarded. The last head shows that a leading blank line and bare line
    // feeds are accepted and come out as a normal first line.
    const std::vector<TCase> cases = {
        {"CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n", "example.com", 443, "",
         THttpBody::TKind::None},
        {"CONNECT [::1]:8443 HTTP/1.1\r\n\r\n", "::1", 8443, "", THttpBody::TKind::None},
        {"GET http://h HTTP/1.0\r\n\r\n", "h", 80, "GET / HTTP/1.0", THttpBody::TKind::None},
        {"GET http://h?x HTTP/1.1\r\nHost: h\r\n\r\n", "h", 80, "GET /?x HTTP/1.1", THttpBody::TKind::None},
        {"GET HTTP://[::1]:81/p#frag HTTP/1.1\r\nHost: [::1]:81\r\n\r\n", "::1", 81, "GET /p HTTP/1.1",
         THttpBody::TKind::None},
        {"POST http://h/u HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\n", "h", 80, "POST /u HTTP/1.1",
         THttpBody::TKind::Length},
        {"POST http://h/u HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", "h", 80, "POST /u HTTP/1.1",
         THttpBody::TKind::Chunked},
        {"\r\nGET http://h/ HTTP/1.1\nHost: h\n\n", "h", 80, "GET / HTTP/1.1", THttpBody::TKind::None},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Head);
        const auto r = ParseProxyRequest(c.Head);
        EXPECT_EQ(r.Host, c.Host);
        EXPECT_EQ(r.Port, c.Port);
        EXPECT_EQ(r.Tunnel, c.FirstLine.empty());
        // For a tunnel the head is empty, find gives npos and substr returns the empty string, so
        // CONNECT cases pass through the same comparison.
        EXPECT_EQ(r.ForwardHead.substr(0, r.ForwardHead.find("\r\n")), c.FirstLine);
        EXPECT_EQ(r.Body.Kind(), c.Body);
    }
}

TEST(ProxyRequestTest, AHostHeaderIsAddedOnlyWhenTheClientSentNone)
{
    EXPECT_EQ(ParseProxyRequest("GET http://h:81/ HTTP/1.0\r\n\r\n").ForwardHead,
              "GET / HTTP/1.0\r\nHost: h:81\r\n\r\n");
    // The client's own Host stays as it is: a proxy does no Host rewriting.
    EXPECT_EQ(ParseProxyRequest("GET http://h:81/ HTTP/1.1\r\nHost: other\r\n\r\n").ForwardHead,
              "GET / HTTP/1.1\r\nHost: other\r\n\r\n");
}

TEST(ProxyRequestTest, HeadsAProxyCannotServeAreRefused)
{
    // Ports 0 and 65536 lie just outside the usable range of 1 to 65535. The body cases are
    // refused because their end is ambiguous or unknown: two lengths that differ, a length beside
    // chunked, or a coding that does not finish with chunked. A request cannot fall back on
    // reading until the close, as its sender still waits for the answer.
    const std::vector<std::string> heads = {
        "HELLO\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: h\r\n\r\n", // origin form: not a proxy request
        "GET https://h/ HTTP/1.1\r\n\r\n",   // https goes through CONNECT
        "GET ftp://h/ HTTP/1.1\r\n\r\n",
        "GET http://user:pw@h/ HTTP/1.1\r\n\r\n",
        "GET http://h:0/ HTTP/1.1\r\n\r\n",
        "GET http://h:65536/ HTTP/1.1\r\n\r\n",
        "GET http://h:8x/ HTTP/1.1\r\n\r\n",
        "GET http://h h/ HTTP/1.1\r\n\r\n",
        "GET http://h/ HTTP/2\r\n\r\n",
        "GET http://h/ HTTP/1.1\r\nBad Name: x\r\n\r\n",
        "GET http://h/ HTTP/1.1\r\nA: b\r\n folded\r\n\r\n",
        "GET http://h/ HTTP/1.1\r\nNoColon\r\n\r\n",
        "CONNECT h HTTP/1.1\r\n\r\n", // CONNECT needs a port
        "CONNECT h:443/x HTTP/1.1\r\n\r\n",
        "POST http://h/ HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
        "POST http://h/ HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
        "POST http://h/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n",
        "POST http://h/ HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
    };
    for (const std::string& head : heads) {
        SCOPED_TRACE(head);
        EXPECT_THROW(ParseProxyRequest(head), EProxyRequest);
    }
}

TEST(ProxyRequestTest, GarbageIsJudgedFromItsFirstLine)
{
    // A beginning that can still grow into a valid request line passes, so the check can run on
    // partial reads. Once the line is complete, as in the next call, the unfinished header behind
    // it does not matter.
    EXPECT_NO_THROW(engine::CheckRequestLine("GE"));
    EXPECT_NO_THROW(engine::CheckRequestLine("GET http://h/ HTTP/1.1\r\nHost"));
    // There is no line end here, yet it throws: a control byte cannot start a method, so waiting
    // for more input would not help.
    EXPECT_THROW(engine::CheckRequestLine("\x16\x03\x01"), EProxyRequest); // TLS sent to the proxy itself
    // This line is complete but has no HTTP version, so it is refused without waiting for the rest
    // of a head.
    EXPECT_THROW(engine::CheckRequestLine("hello world\r\n"), EProxyRequest);
}

TEST(HttpBodyTest, ChunkedBodyEndsWhereItsLastChunkAndTrailerEnd)
{
    // Chunk sizes are hexadecimal, so 1A announces the 26 letters, and ";ext=1" must not disturb
    // the size 5. After the zero chunk the body still goes on through the trailer up to the blank
    // line.
    const std::string body = "5;ext=1\r\nhello\r\n1A\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nTrailer: x\r\n\r\n";
    const std::string next = "HTTP/1.1 200 OK\r\n";
    // In one piece and byte by byte: the end is found wherever the reads split.
    THttpBody whole = THttpBody::Chunked();
    // Consume returns how many bytes belonged to the body. The start of the next message must be
    // left over, or a kept connection would lose its place.
    EXPECT_EQ(whole.Consume(body + next), body.size());
    EXPECT_TRUE(whole.Done());
    THttpBody bytewise = THttpBody::Chunked();
    std::size_t taken = 0;
    // The loop runs on past the end of the body, where each call has to return 0; otherwise the
    // sum would exceed body.size().
    for (const char c : body + next)
        taken += bytewise.Consume(std::string_view(&c, 1));
    EXPECT_EQ(taken, body.size());
    EXPECT_TRUE(bytewise.Done());
    EXPECT_FALSE(bytewise.Broken());
}

TEST(HttpBodyTest, BrokenChunkFramingRunsUntilTheClose)
{
    THttpBody body = THttpBody::Chunked();
    // "zz" is no hexadecimal size, so no end can be found any more. All 8 bytes are still taken as
    // body, and Done stays false because only the close can end it.
    EXPECT_EQ(body.Consume("zz\r\nmore"), 8u);
    EXPECT_TRUE(body.Broken());
    EXPECT_FALSE(body.Done());
}

TEST(HttpBodyTest, ResponseHeadsSayWhereTheirBodiesEnd)
{
    // ToHead says that the response answers a HEAD request, which the head itself does not show.
    struct TCase {
        std::string Head;
        bool ToHead;
        THttpBody::TKind Kind;
    };
    // Responses are read more leniently than requests, since a server can end a body by closing:
    // gzip alone or two different lengths give UntilClose, and chunked wins over a length. An
    // answer to HEAD and the statuses 100, 204 and 304 have no body, even when a Content-Length is
    // given.
    const std::vector<TCase> cases = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", false, THttpBody::TKind::Length},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", true, THttpBody::TKind::None},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 10\r\n\r\n", false,
         THttpBody::TKind::Chunked},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", false, THttpBody::TKind::UntilClose},
        {"HTTP/1.0 200 OK\r\n\r\n", false, THttpBody::TKind::UntilClose},
        {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", false, THttpBody::TKind::UntilClose},
        {"HTTP/1.1 204 No Content\r\n\r\n", false, THttpBody::TKind::None},
        {"HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", false, THttpBody::TKind::None},
        {"HTTP/1.1 100 Continue\r\n\r\n", false, THttpBody::TKind::None},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Head);
        engine::TResponseHead response;
        ASSERT_TRUE(engine::ParseResponseHead(c.Head, c.ToHead, response));
        EXPECT_EQ(response.Body.Kind(), c.Kind);
    }
    // Something other than an HTTP status line is reported by the return value, not by an
    // exception as with ParseProxyRequest.
    engine::TResponseHead response;
    EXPECT_FALSE(engine::ParseResponseHead("SSH-2.0-OpenSSH\r\n\r\n", false, response));
}
