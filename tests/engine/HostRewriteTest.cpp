#include "engine/http/HostRewrite.h"
#include "engine/relay/MyDebugger.h"
#include "support/Loopback.h"

#include <gtest/gtest.h>

using namespace engine;

TEST(HostRewriteTest, ReplaceHeaderValue)
{
    struct TCase {
        const char* In;
        const char* Out;
    };
    // The name is matched with its case, so a lower-case host: is left alone, and a text without
    // the name comes back unchanged.
    const TCase cases[] = {
        {"GET / HTTP/1.1\r\nHost: localhost:8081\r\n\r\n", "GET / HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\n"},
        // Searched anywhere: the first match wins, even inside another name.
        {"GET / HTTP/1.1\r\nX-Forwarded-Host: a\r\nHost: b\r\n\r\n",
         "GET / HTTP/1.1\r\nX-Forwarded-Host: 127.0.0.1:80\r\nHost: b\r\n\r\n"},
        // Exactly one separator is assumed: the first character of the old value stays.
        {"GET / HTTP/1.1\r\nHost:example.com\r\n\r\n", "GET / HTTP/1.1\r\nHost:e127.0.0.1:80\r\n\r\n"},
        {"GET / HTTP/1.1\r\nhost: a\r\n\r\n", "GET / HTTP/1.1\r\nhost: a\r\n\r\n"},
        {"GET / HTTP/1.1\r\n\r\n", "GET / HTTP/1.1\r\n\r\n"},
        // No line end after the name: the value goes in, the rest stays.
        {"Host: abc", "Host: 127.0.0.1:80abc"},
        {"Host:", "Host:127.0.0.1:80"},
    };
    for (const TCase& c : cases) {
        std::string text = c.In;
        ReplaceHeaderValue(text, "Host", "127.0.0.1:80");
        EXPECT_EQ(text, c.Out) << c.In;
    }
}

TEST(HostRewriteTest, MethodPrefixesAreExactAndNeedNoBlank)
{
    for (const char* yes : {"GET / HTTP/1.1", "GETX", "POST", "HEAD", "PUT", "DELETE", "TRACE", "CONNECT", "OPTIONS *"})
        EXPECT_TRUE(StartsWithHttpMethod(yes)) << yes;
    // PATCH is not among the known methods, so such a request counts as something other than HTTP.
    for (const char* no : {"get / HTTP/1.1", "PATCH / HTTP/1.1", " GET", "\x16\x03\x01"})
        EXPECT_FALSE(StartsWithHttpMethod(no)) << no;
}

TEST(HostRewriteTest, HostAndPortPutsAnIPv6AddressInBrackets)
{
    const struct {
        const char* Host;
        const char* Out;
    } cases[] = {{"127.0.0.1", "127.0.0.1:80"},
                 {"example.com", "example.com:80"},
                 {"::1", "[::1]:80"},
                 {"[::1]", "[::1]:80"},
                 {"2001:db8::5", "[2001:db8::5]:80"}};
    for (const auto& c : cases)
        EXPECT_EQ(HostAndPort(c.Host, 80), c.Out) << c.Host;
}

TEST(HostRewriteTest, WebAndProxyPortsRewriteByDefault)
{
    for (const int port : {80, 3128, 8080})
        EXPECT_TRUE(RewritesHostByDefault(port)) << port;
    // The direct neighbours and -80 make sure that ports are compared exactly, not by range or
    // magnitude.
    for (const int port : {0, 79, 81, 443, 3127, 8081, -80})
        EXPECT_FALSE(RewritesHostByDefault(port)) << port;
}

namespace {

// A rewriting handler writing into a real loopback connection; Arrived()
// returns what the far end has received so far.
class TRewriteFixture : public ::testing::Test {
protected:
    TRewriteFixture() : Handler_(Registry_, Line_)
    {
        // Connecting before accepting works on one thread because the backlog completes the
        // connection. The listener is needed only in this constructor; the accepted connection
        // does not depend on it.
        TSocket listener = TSocket::Listen(0, 1);
        Peer_ = testsupport::ConnectTo(listener.LocalPort());
        int error = 0;
        Handler_.Open(listener.Accept(error));
        Handler_.FixHostHeader = true;
        Handler_.MappedTarget = "127.0.0.1:80";
    }

    void Write(std::string_view data)
    {
        // The full size is reported as written even while the handler still holds the bytes back.
        ASSERT_EQ(Handler_.WriteChunk(data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
    }
    // Everything the far end got, read until a marker written past the
    // handler straight into its socket shows up.
    std::string Arrived()
    {
        // The marker overtakes whatever the handler holds, so a held request shows up as an empty
        // result instead of a read that blocks.
        const std::string marker = "#END#";
        testsupport::SendAll(Handler_.Socket(), marker);
        std::string data;
        while (data.size() < marker.size() || data.compare(data.size() - marker.size(), marker.size(), marker) != 0) {
            char c;
            if (Peer_.Receive(&c, 1) != 1)
                break;
            data += c;
        }
        return data.substr(0, data.size() - marker.size());
    }
    // The server answers; the handler reads it.
    void Answer()
    {
        testsupport::SendAll(Peer_, "HTTP/1.1 200 OK\r\n\r\n");
        char buffer[64];
        // It is this read, not the sending above, that lets the handler take the next request as a
        // new one.
        Handler_.ReadChunk(buffer, sizeof buffer);
    }

    THandlerRegistry Registry_;
    TSharedLine Line_;
    TMyDebugger Handler_;
    TSocket Peer_;
};

} // namespace

TEST_F(TRewriteFixture, RequestInChunksIsHeldUntilTheHeaderIsCompleteThenSentRewritten)
{
    Write("GET / HTTP/1.1\r\nHo");
    Write("st: localhost:8081\r\n");
    EXPECT_EQ(Arrived(), "");
    Write("\r\nbody");
    // The counters count what went on the wire, rewritten.
    EXPECT_EQ(Handler_.CopyCounters().LastSendBytes, 42);
    EXPECT_EQ(Arrived(), "GET / HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\nbody");
}

TEST_F(TRewriteFixture, KeepAliveRequestAfterAnAnswerIsRewrittenOneBeforeIsNot)
{
    Write("GET /1 HTTP/1.1\r\nHost: a\r\n\r\n");
    Write("GET /2 HTTP/1.1\r\nHost: b\r\n\r\n"); // pipelined: still the first request's turn
    EXPECT_EQ(Arrived(), "GET /1 HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\nGET /2 HTTP/1.1\r\nHost: b\r\n\r\n");
    Answer();
    Write("GET /3 HTTP/1.1\r\nHost: c\r\n\r\n");
    EXPECT_EQ(Arrived(), "GET /3 HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\n");
}

TEST_F(TRewriteFixture, NonHttpIsHeldOnlyUntilElevenBytesThenPassesForGood)
{
    // The length is given because a C string would end at the first zero byte.
    Write(std::string_view("\x03\x00\x00\x2a", 4));
    Write("abcdef");
    EXPECT_EQ(Arrived(), ""); // 10 bytes are never judged
    Write("g");
    // The literal is split because \x takes in every hex digit that follows, and a to f are hex
    // digits.
    EXPECT_EQ(Arrived(), std::string("\x03\x00\x00\x2a"
                                     "abcdefg",
                                     11));
    // Rewriting is now off for the connection, so not even an answer brings it back, as the last
    // request shows.
    EXPECT_FALSE(Handler_.FixHostHeader);
    Answer();
    Write("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(Arrived(), "GET / HTTP/1.1\r\nHost: a\r\n\r\n");
}

TEST_F(TRewriteFixture, LowerCaseMethodIsNotHttpButGetxIs)
{
    Write("get / HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(Arrived(), "get / HTTP/1.1\r\nHost: a\r\n\r\n");

    // The first request turned rewriting off, so it is set again by hand for the second.
    TRewriteFixture::Handler_.FixHostHeader = true;
    Write("GETX / HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(Arrived(), "GETX / HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\n");
}

TEST_F(TRewriteFixture, ShortCompleteHeaderIsARequest)
{
    // Only 7 bytes, fewer than the eleven needed to judge other data, but the blank line completes
    // the header and settles it at once. There is no Host line to replace, and the header still
    // counts as dealt with.
    Write("GET\r\n\r\n");
    EXPECT_EQ(Arrived(), "GET\r\n\r\n");
    EXPECT_TRUE(Handler_.HeaderFixed());
}

TEST_F(TRewriteFixture, OverlongHeaderIsSentUnchangedAndTheNextRequestIsRewrittenAgain)
{
    const std::string start = "GET / HTTP/1.1\r\nHost: a\r\nX-Long: ";
    // The filler alone is as long as the limit, so together with the start it goes over.
    const std::string filler(TMyDebugger::MaxHeldRequest, 'x');
    Write(start);
    Write(filler);
    EXPECT_EQ(Arrived(), start + filler);
    Write("\r\nHost: b\r\n\r\n"); // the rest of the same request
    EXPECT_EQ(Arrived(), "\r\nHost: b\r\n\r\n");
    // Unlike data that is not HTTP, an overlong header leaves rewriting on, so an answer is enough
    // to start again.
    Answer();
    Write("GET /next HTTP/1.1\r\nHost: c\r\n\r\n");
    EXPECT_EQ(Arrived(), "GET /next HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\n");
}
