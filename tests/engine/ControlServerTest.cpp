// The control server over real sockets on both loopback addresses: what it
// refuses before its handler sees anything, how answers are framed, and how
// connections are kept, bounded and ended.
#include "engine/control/ControlServer.h"
#include "support/ControlClient.h"
#include "support/Loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace engine;
using namespace testsupport;

namespace {

// The loopback addresses a client can reach the server on here.
std::vector<std::string> Loopbacks()
{
    if (HasIPv6Loopback())
        return {"127.0.0.1", "::1"};
    return {"127.0.0.1"};
}

// Records every call; answers with what it got unless told otherwise.
class TRecordingHandler : public TControlHandler {
public:
    using TReply = std::function<TControlAnswer(const TControlCall&)>;

    // The call is recorded before the reply runs, so one whose reply throws still counts. The lock
    // is held only to record and to copy the reply: a slow or throwing reply runs without it, and
    // Calls() and SetReply() are not held up.
    TControlAnswer Handle(const TControlCall& call) override
    {
        TReply reply;
        {
            std::lock_guard guard(Lock_);
            Calls_.push_back(call);
            reply = Reply_;
        }
        // An empty std::function tests false, which selects the echo below.
        if (reply)
            return reply(call);
        TControlAnswer answer;
        answer.Body = TJson::Object({{"method", call.Method}, {"path", call.Path}, {"query", call.Query}});
        // The member is left out when the call had no body, so the echo shows the difference
        // between no body and a JSON null.
        if (call.Body)
            answer.Body.Set("body", *call.Body);
        return answer;
    }

    // Takes effect for calls that copy the reply after this; one already running keeps its own
    // copy.
    void SetReply(TReply reply)
    {
        std::lock_guard guard(Lock_);
        Reply_ = std::move(reply);
    }

    // Returns a copy made under the lock, so a test can look through it while the server may still
    // be adding calls.
    std::vector<TControlCall> Calls() const
    {
        std::lock_guard guard(Lock_);
        return Calls_;
    }

private:
    // Mutable so that the const Calls() can lock it. It guards both members below.
    mutable std::mutex Lock_;
    std::vector<TControlCall> Calls_;
    TReply Reply_;
};

class TControlServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Start returns the error text, empty on success. Port 0 lets the system pick a free port,
        // so tests running side by side do not collide; Port() then tells which one it was.
        ASSERT_EQ(Server_.Start(0), "");
        Port_ = Server_.Port();
        ASSERT_GT(Port_, 0);
    }

    // Carries the port because a Host without it is refused, and ends its own line so that further
    // headers can follow directly.
    std::string HostHeader() const { return "Host: 127.0.0.1:" + std::to_string(Port_) + "\r\n"; }

    // moreHeaders is made of whole header lines, each with its own CRLF.
    std::string Request(const std::string& method, const std::string& target, const std::string& body = {},
                        const std::string& moreHeaders = {}) const
    {
        return ControlRequest(Port_, method, target, body, moreHeaders);
    }

    // Connects anew for each call. Tests about what happens between requests on one connection
    // keep a client of their own instead.
    THttpAnswer Exchange(const std::string& data, const std::string& address = "127.0.0.1") const
    {
        TSocket client = ControlClient(address, Port_);
        SendAll(client, data);
        return ReadAnswer(client);
    }

    // Declared before Server_, which is built with a reference to it: members are destroyed in
    // reverse order, so the handler outlives the server that calls it.
    TRecordingHandler Handler_;
    TControlServer Server_{Handler_};
    int Port_ = 0;
};

} // namespace

TEST_F(TControlServerTest, CallsCarryTheParsedBodyOverBothLoopbacks)
{
    for (const std::string& address : Loopbacks()) {
        SCOPED_TRACE(address);
        const THttpAnswer put =
            Exchange(Request("PUT", "/line?unit=bps", R"({"rateBps":9600,"name":"\u00e9"})"), address);
        EXPECT_EQ(put.Status, 200);
        EXPECT_TRUE(put.HasHeader("Content-Type: application/json"));
        EXPECT_TRUE(put.HasHeader("Cache-Control: no-store"));
        EXPECT_TRUE(put.HasHeader("X-Content-Type-Options: nosniff"));
        // Without these headers a browser does not let a page from another origin read the answer.
        EXPECT_EQ(put.Head.find("Access-Control-"), std::string::npos);
        // Both sides are parsed before they are compared, so spacing and the way the accented
        // letter is escaped do not matter.
        EXPECT_EQ(TJson::Parse(put.Body, nullptr), TJson::Parse(R"({"method":"PUT","path":"/line","query":"unit=bps",)"
                                                                R"("body":{"rateBps":9600,"name":"\u00e9"}})",
                                                                nullptr));

        const THttpAnswer get = Exchange(Request("GET", "/stats"), address);
        EXPECT_EQ(get.Status, 200);
    }
    const std::vector<TControlCall> calls = Handler_.Calls();
    // Each address adds a PUT and then a GET: four calls with IPv6, two without. Calls 0 and 1 are
    // thus the pair sent to 127.0.0.1.
    ASSERT_EQ(calls.size(), 2 * Loopbacks().size());
    EXPECT_EQ(calls[0].Body->Find("rateBps")->AsInt64(), 9600);
    EXPECT_EQ(calls[1].Method, "GET");
    EXPECT_EQ(calls[1].Path, "/stats");
    EXPECT_EQ(calls[1].Body, std::nullopt);
}

TEST_F(TControlServerTest, RefusedRequestsNeverReachTheHandler)
{
    const std::string port = std::to_string(Port_);
    const std::string host = HostHeader();
    const std::string json = "Content-Type: application/json\r\n";
    const std::string put = "PUT /line HTTP/1.1\r\n";
    // Ends the head as well as adding the body, so it has to come last in a request. For the 16
    // bytes of {"rateBps":9600} it gives "Content-Length: 16", the empty line and the body.
    const auto withBody = [](const std::string& body) {
        return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const std::string body = R"({"rateBps":9600})";
    struct TCase {
        std::string Name;
        std::string Data;
        int Status;
        std::string Error; // a part of the answer's error text
    };
    // Cases with two faults pin the order of the checks. Origin is named before a foreign Host, a
    // foreign Host (403) before a missing type (415), and a missing type before bad JSON (400).
    // Positions in JSON count from zero: in {"a":} the closing brace is byte 5, and in [1,] the
    // bracket is byte 3. The longer port, the real one with a 0 added, shows that the port is
    // compared whole and not as a prefix. Header names in the error appear as the client wrote
    // them.
    const std::vector<TCase> cases = {
        {"a page's script", "GET /stats HTTP/1.1\r\n" + host + "Origin: http://evil.example\r\n\r\n", 403, "Origin"},
        {"a page's write, foreign Host and all", put + "Host: evil.example\r\nOrigin: null\r\n" + json + withBody(body),
         403, "Origin"},
        // What a browser adds to whatever it fetches, a navigation or an <img> included.
        {"a page's image", "GET /connections HTTP/1.1\r\n" + host + "Sec-Fetch-Dest: image\r\n\r\n", 403,
         "Sec-Fetch-Dest"},
        {"a page's navigation",
         "GET /stats HTTP/1.1\r\n" + host + "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\n\r\n", 403,
         "Sec-Fetch-Site"},
        {"a page's no-cors fetch", "GET /stats HTTP/1.1\r\n" + host + "sec-fetch-mode: no-cors\r\n\r\n", 403,
         "sec-fetch-mode"},
        {"a page's beacon without a body",
         "POST /connections/reset HTTP/1.1\r\n" + host + "Sec-Fetch-Site: same-site\r\nContent-Length: 0\r\n\r\n", 403,
         "Sec-Fetch-Site"},
        {"a rebound name", "GET /stats HTTP/1.1\r\nHost: evil.example:" + port + "\r\n\r\n", 403, "Host"},
        {"a loopback look-alike", "GET /stats HTTP/1.1\r\nHost: localhost.evil.example:" + port + "\r\n\r\n", 403,
         "Host"},
        {"an address that is not loopback", "GET /stats HTTP/1.1\r\nHost: 192.0.2.1:" + port + "\r\n\r\n", 403, "Host"},
        {"no port", "GET /stats HTTP/1.1\r\nHost: localhost\r\n\r\n", 403, "Host"},
        {"another port", "GET /stats HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Port_ + 1) + "\r\n\r\n", 403,
         "Host"},
        {"a longer port", "GET /stats HTTP/1.1\r\nHost: [::1]:" + port + "0\r\n\r\n", 403, "Host"},
        {"no Host", "GET /stats HTTP/1.1\r\n\r\n", 403, "Host"},
        {"a foreign Host on a write without a type", put + "Host: evil.example:" + port + "\r\n" + withBody(body), 403,
         "Host"},
        {"a write without a type", put + host + withBody(body), 415, "application/json"},
        {"a form's plain text",
         "POST /connections HTTP/1.1\r\n" + host + "Content-Type: text/plain\r\n" + withBody(body), 415,
         "application/json"},
        {"a form's fields",
         put + host + "Content-Type: application/x-www-form-urlencoded\r\n" + withBody("rateBps=9600"), 415,
         "application/json"},
        {"a type that only starts alike", put + host + "Content-Type: application/jsonp\r\n" + withBody(body), 415,
         "application/json"},
        {"a form's type without a body",
         "POST /connections/reset HTTP/1.1\r\n" + host + "Content-Type: text/plain\r\nContent-Length: 0\r\n\r\n", 415,
         "application/json"},
        {"a bad body without a type", put + host + withBody("{"), 415, "application/json"},
        {"bad JSON", put + host + json + withBody(R"({"a":})"), 400, "bad JSON at byte 5: expected a value"},
        {"JSON with a trailing comma", put + host + json + withBody("[1,]"), 400, "bad JSON at byte 3"},
        {"a body too large", put + host + json + withBody(std::string(70'000, ' ')), 413, "65536"},
        {"a head too large", "GET /stats HTTP/1.1\r\n" + host + "X-Pad: " + std::string(70'000, 'x') + "\r\n\r\n", 413,
         "65536"},
        {"a chunked body", put + host + json + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 411,
         "Content-Length"},
        {"not HTTP", "HELLO\r\n\r\n", 400, "request line"},
    };
    for (const std::string& address : Loopbacks()) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(address + ": " + c.Name);
            // Each case needs its own connection, as a refusal ends it.
            TSocket client = ControlClient(address, Port_);
            SendAll(client, c.Data);
            // The client has sent everything before it reads, and the server may refuse with part
            // of that unread. Closing a TCP socket with unread input can reset the connection and
            // lose the answer, so this also checks that the answer gets through.
            const THttpAnswer answer = ReadAnswer(client);
            EXPECT_EQ(answer.Status, c.Status);
            EXPECT_TRUE(answer.HasHeader("Content-Type: application/json"));
            EXPECT_TRUE(answer.HasHeader("X-Content-Type-Options: nosniff"));
            // A refused client does not keep its slot.
            EXPECT_TRUE(answer.HasHeader("Connection: close"));
            // Nothing may follow the one answer: what is left of a refused request, such as the
            // chunks of the chunked body, must not be taken for another request.
            EXPECT_EQ(ReceiveUntilClose(client), "");
            EXPECT_NE(answer.Error().find(c.Error), std::string::npos) << answer.Body;
            EXPECT_EQ(answer.Head.find("Access-Control-"), std::string::npos);
        }
    }
    // Checked once at the end, over all cases and addresses together.
    EXPECT_EQ(Handler_.Calls().size(), 0U);
}

TEST_F(TControlServerTest, LoopbackHostsAndJsonTypesAreServedOnOneConnection)
{
    const std::string port = std::to_string(Port_);
    const std::vector<std::string> requests = {
        "GET /a HTTP/1.1\r\nHost: localhost:" + port + "\r\n\r\n",
        "GET /b HTTP/1.1\r\nHost: LocalHost:" + port + "\r\n\r\n",
        "GET /c HTTP/1.1\r\nHost: 127.1.2.3:" + port + "\r\n\r\n",
        "GET /d HTTP/1.1\r\nHost: [::1]:" + port + "\r\n\r\n",
        "GET /e HTTP/1.1\r\nHost: [0:0:0:0:0:0:0:1]:" + port + "\r\n\r\n",
        "PUT /f HTTP/1.1\r\n" + HostHeader() +
            "Content-Type: application/json; charset=utf-8\r\nContent-Length: 2\r\n\r\n{}",
        "PUT /g HTTP/1.1\r\n" + HostHeader() + "Content-Type: Application/JSON\r\nContent-Length: 0\r\n\r\n",
        "DELETE /h HTTP/1.1\r\n" + HostHeader() + "Content-Type: application/json\r\n\r\n",
        // A write without a body needs no type, as most clients send one.
        "DELETE /i HTTP/1.1\r\n" + HostHeader() + "\r\n",
        "POST /j HTTP/1.1\r\n" + HostHeader() + "Content-Length: 0\r\n\r\n",
    };
    // One connection for the whole list, so a request that left bytes behind or closed the
    // connection would fail the ones after it.
    TSocket client = ControlClient("127.0.0.1", Port_);
    for (const std::string& request : requests) {
        SCOPED_TRACE(request);
        SendAll(client, request);
        const THttpAnswer answer = ReadAnswer(client);
        EXPECT_EQ(answer.Status, 200) << answer.Body;
        EXPECT_FALSE(answer.HasHeader("Connection: close"));
        EXPECT_TRUE(answer.HasHeader("X-Content-Type-Options: nosniff"));
    }
    EXPECT_EQ(Handler_.Calls().size(), requests.size());
}

TEST_F(TControlServerTest, PipelinedRequestsAreAnsweredInOrderAndCloseIsHonoured)
{
    TSocket client = ControlClient(Loopbacks().back(), Port_);
    // All three go out in one send, so the last is probably at the server already when the second
    // asks to close. It must be dropped all the same.
    SendAll(client, Request("PUT", "/first", "[1]") + Request("GET", "/second", {}, "Connection: close\r\n") +
                        Request("GET", "/never"));
    // Reads one answer only and leaves the next for the following call, which is how the order is
    // checked.
    const THttpAnswer first = ReadAnswer(client);
    const THttpAnswer second = ReadAnswer(client);
    EXPECT_EQ(TJson::Parse(first.Body, nullptr)->Find("path")->AsString(), "/first");
    EXPECT_EQ(TJson::Parse(second.Body, nullptr)->Find("path")->AsString(), "/second");
    EXPECT_TRUE(second.HasHeader("Connection: close"));
    EXPECT_EQ(ReceiveUntilClose(client), "");
    // The close has been seen by now, so no further call can come from this connection: /never was
    // not handled.
    EXPECT_EQ(Handler_.Calls().size(), 2U);
}

TEST_F(TControlServerTest, ARequestSplitIntoManySmallWritesIsServedWhole)
{
    TSocket client = ControlClient("127.0.0.1", Port_);
    // Without TCP_NODELAY the system may gather the small writes into larger segments, and the
    // server would see fewer splits.
    const int on = 1;
    ::setsockopt(client.Fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const std::string request = Request("PUT", "/line", R"({"delayMs":[20,40],"lossPercent":0.5})");
    // Three bytes at a time cut through names, numbers and the head's end alike; substr shortens
    // the last piece.
    for (std::size_t at = 0; at < request.size(); at += 3)
        SendAll(client, std::string_view(request).substr(at, 3));
    const THttpAnswer answer = ReadAnswer(client);
    EXPECT_EQ(answer.Status, 200);
    ASSERT_EQ(Handler_.Calls().size(), 1U);
    // Compared as parsed JSON, so the fraction and the array have to survive the splits as well.
    EXPECT_EQ(Handler_.Calls()[0].Body, TJson::Parse(R"({"delayMs":[20,40],"lossPercent":0.5})", nullptr));
}

TEST_F(TControlServerTest, AnswersStayFramedWhateverTheHandlerReturns)
{
    // Stays set for the rest of the test. The paths give, in turn, an exception, a body on a
    // status that allows none, a status that is no HTTP status, an answer with an Allow header,
    // and a plain 200.
    Handler_.SetReply([](const TControlCall& call) -> TControlAnswer {
        if (call.Path == "/throw")
            throw std::runtime_error("the line is gone");
        if (call.Path == "/nothing")
            return TControlAnswer{204, TJson::Object({{"ignored", true}}), {}};
        if (call.Path == "/odd")
            return TControlAnswer{99, TJson(), {}};
        if (call.Path == "/read-only") {
            TControlAnswer answer = ControlError(405, "GET or PUT only");
            answer.Allow = "GET, PUT";
            return answer;
        }
        return TControlAnswer{200, TJson::Object({{"ok", true}}), {}};
    });
    // All requests share this connection on purpose: a wrongly framed answer shifts what the next
    // read finds.
    TSocket client = ControlClient("127.0.0.1", Port_);
    const auto exchange = [&](const std::string& request) {
        SendAll(client, request);
        return ReadAnswer(client);
    };
    const THttpAnswer thrown = exchange(Request("GET", "/throw"));
    EXPECT_EQ(thrown.Status, 500);
    // The text of the exception becomes the error text of the 500.
    EXPECT_EQ(thrown.Error(), "the line is gone");

    const THttpAnswer nothing = exchange(Request("GET", "/nothing"));
    EXPECT_EQ(nothing.Status, 204);
    // HTTP forbids Content-Length on a 204, and the body the handler gave is dropped with it.
    EXPECT_EQ(nothing.Head.find("Content-Length"), std::string::npos);

    // A status of 99 cannot go on the status line, so the server answers 500 in its place and
    // keeps the connection.
    EXPECT_EQ(exchange(Request("GET", "/odd")).Status, 500);

    const THttpAnswer refused = exchange(Request("DELETE", "/read-only"));
    EXPECT_EQ(refused.Status, 405);
    EXPECT_TRUE(refused.HasHeader("Allow: GET, PUT"));
    EXPECT_EQ(refused.Error(), "GET or PUT only");

    // HEAD gets the length of the body it does not get.
    SendAll(client, Request("HEAD", "/x"));
    // Only the head is read. ReadAnswer would go by Content-Length and wait for bytes that a HEAD
    // answer does not have.
    const std::string head = ReceiveHead(client);
    EXPECT_EQ(head.substr(0, 15), "HTTP/1.1 200 OK");
    // {"ok":true} is 11 bytes, and the newline the server ends it with makes 12.
    EXPECT_NE(head.find("\r\nContent-Length: 12\r\n"), std::string::npos);

    // A body or a length out of step above would show here.
    const std::string after = Request("GET", "/after");
    SendAll(client, after);
    // Head and body are read apart, so the exact bytes can be compared. A stray body after the
    // HEAD answer would stand where this status line is expected.
    EXPECT_EQ(ReceiveHead(client).substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(ReceiveExactly(client, 12), "{\"ok\":true}\n");
}

TEST_F(TControlServerTest, ContinueIsSentBeforeTheBodyComes)
{
    TSocket client = ControlClient("127.0.0.1", Port_);
    SendAll(client, "PUT /line HTTP/1.1\r\n" + HostHeader() +
                        "Content-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
    // The body is held back until this has arrived. A server that waited for the body first would
    // leave both sides waiting.
    EXPECT_EQ(ReceiveHead(client), "HTTP/1.1 100 Continue\r\n\r\n");
    SendAll(client, "{}");
    // The interim answer does not replace the final one, which comes on the same connection once
    // the two bytes are there.
    EXPECT_EQ(ReadAnswer(client).Status, 200);
}

TEST_F(TControlServerTest, StopEndsPromptlyWithIdleClientsConnected)
{
    // Three states a connection can be in when the stop comes: answered and kept open, connected
    // without a byte sent, and stuck in the middle of a head.
    TSocket served = ControlClient("127.0.0.1", Port_);
    SendAll(served, Request("GET", "/stats"));
    // Waiting for the answer makes sure that this client is idle, not still being served, when
    // Stop is called.
    ASSERT_EQ(ReadAnswer(served).Status, 200);
    TSocket silent = ControlClient(Loopbacks().back(), Port_);
    TSocket halfway = ControlClient("127.0.0.1", Port_);
    SendAll(halfway, "GET /stats HTTP/1.1\r\n");

    const auto start = std::chrono::steady_clock::now();
    Server_.Stop();
    // hang guard: clients that are waited for would hold the stop for their whole idle time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // Port 0 means not listening. Port_ keeps the old number, which the connection attempt below
    // needs.
    EXPECT_EQ(Server_.Port(), 0);
    EXPECT_EQ(ReceiveUntilClose(served), "");
    // Refused because the listening socket is gone too, not just the clients.
    EXPECT_THROW(ControlClient("127.0.0.1", Port_), ESocketError);
    Server_.Stop(); // a second time does nothing
}

TEST_F(TControlServerTest, ANewcomerAtTheLimitClosesTheClientIdleTheLongest)
{
    std::vector<TSocket> clients;
    // Fills all slots but one: with a limit of 8 it would open 7. Written as i + 1 to avoid
    // subtracting from an unsigned limit.
    for (std::size_t i = 0; i + 1 < TControlServer::MaxClients; ++i) {
        clients.push_back(ControlClient("127.0.0.1", Port_));
        SendAll(clients.back(), Request("GET", "/stats"));
        // Waiting for each answer before the next client connects fixes the order of idleness:
        // client 0 was served first, then 1, and so on.
        ASSERT_EQ(ReadAnswer(clients.back()).Status, 200);
    }
    // The second one's request makes the first the one idle the longest.
    SendAll(clients[1], Request("GET", "/again"));
    ASSERT_EQ(ReadAnswer(clients[1]).Status, 200);
    // The last slot: a client that never sends anything, as a page's spare connection.
    TSocket silent = ControlClient("127.0.0.1", Port_);

    // Reading the answer proves that the newcomer got a slot, so by then another client had to
    // make room. The socket is returned to keep that slot taken.
    const auto newcomer = [&](const char* path) {
        TSocket client = ControlClient("127.0.0.1", Port_);
        SendAll(client, Request("GET", path));
        EXPECT_EQ(ReadAnswer(client).Status, 200);
        return client;
    };
    // The silent one goes first, though it came last; then the one idle the longest.
    const TSocket first = newcomer("/first");
    EXPECT_EQ(ReceiveUntilClose(silent), "");
    const TSocket second = newcomer("/second");
    // The silent client is gone and the first newcomer was served just now, which leaves client 0
    // as the one idle the longest.
    EXPECT_EQ(ReceiveUntilClose(clients[0]), "");
    // Client 1 and those after it fill the limit together with the two newcomers, so no more than
    // one client was closed for each.
    for (std::size_t i = 1; i < clients.size(); ++i) {
        SCOPED_TRACE(i);
        SendAll(clients[i], Request("GET", "/still"));
        EXPECT_EQ(ReadAnswer(clients[i]).Status, 200);
    }
}

TEST_F(TControlServerTest, ClientsInTheMiddleOfARequestAreNeverClosedForANewcomer)
{
    const std::string head = "PUT /line HTTP/1.1\r\n" + HostHeader() +
                             "Content-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n";
    std::vector<TSocket> clients;
    // Takes up the whole limit with clients that have sent a head but no body, so none of them is
    // idle.
    for (std::size_t i = 0; i < TControlServer::MaxClients; ++i) {
        clients.push_back(ControlClient("127.0.0.1", Port_));
        SendAll(clients.back(), head);
        // The interim answer says the server has read the head and waits for the body.
        ASSERT_EQ(ReceiveHead(clients.back()), "HTTP/1.1 100 Continue\r\n\r\n");
    }
    TSocket waiting = ControlClient("127.0.0.1", Port_); // in the listen queue
    // Connecting and sending succeed although no slot is free: the system completes the handshake
    // and buffers the bytes until the server accepts.
    SendAll(waiting, Request("GET", "/waiting"));
    pollfd p{waiting.Fd(), POLLIN, 0};
    // A poll result of 0 means that 300 ms passed with nothing to read, neither an answer nor a
    // close.
    EXPECT_EQ(::poll(&p, 1, 300), 0) << "a client beyond the limit was served";
    // Every request that was under way is served whole.
    for (std::size_t i = 0; i < clients.size(); ++i) {
        SCOPED_TRACE(i);
        // Once answered, a client is idle and may be closed to make room for the waiting one, so
        // the loop does not use it again.
        SendAll(clients[i], "{}");
        EXPECT_EQ(ReadAnswer(clients[i]).Status, 200);
    }
    // The request sent while the limit was reached is answered now, without being sent again.
    EXPECT_EQ(ReadAnswer(waiting).Status, 200);
}

TEST_F(TControlServerTest, NotReachableOnTheMachinesOtherAddresses)
{
    std::vector<std::string> others;
    ifaddrs* list = nullptr;
    ASSERT_EQ(::getifaddrs(&list), 0);
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        // INET6_ADDRSTRLEN has room for the text of either family.
        char text[INET6_ADDRSTRLEN] = {};
        // getifaddrs leaves ifa_addr null for an interface without an address, so it is checked
        // before the family is read.
        if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET) {
            const in_addr& v4 = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr;
            if ((ntohl(v4.s_addr) >> 24) != 127 && ::inet_ntop(AF_INET, &v4, text, sizeof text) != nullptr)
                others.emplace_back(text);
        } else if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET6) {
            // Link-local addresses need a zone to be reached at all.
            const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr;
            if (!IN6_IS_ADDR_LOOPBACK(&v6) && !IN6_IS_ADDR_LINKLOCAL(&v6) &&
                ::inet_ntop(AF_INET6, &v6, text, sizeof text) != nullptr)
                others.emplace_back(text);
        }
    }
    ::freeifaddrs(list);
    // Skipped instead of passed, because the loop below would otherwise check nothing and still
    // succeed.
    if (others.empty())
        GTEST_SKIP() << "this machine has no address but the loopback ones";
    for (const std::string& address : others) {
        SCOPED_TRACE(address);
        // The connection itself has to fail. Being accepted and then refused with a 403 would mean
        // that the server listens there.
        EXPECT_THROW(ControlClient(address, Port_), ESocketError);
    }
    // The server itself is still there.
    EXPECT_EQ(Exchange(Request("GET", "/stats")).Status, 200);
}

TEST_F(TControlServerTest, StartSaysWhyItCannotListen)
{
    // A second server beside the fixture's. It is reused through all the failures below, so each
    // one also has to leave it fit for another Start.
    TControlServer other(Handler_);
    // Refused as no port number at all, so the message names no address.
    EXPECT_EQ(other.Start(-1), "Cannot listen on port -1: no such port");

    // Takes a free port and holds it until the test ends, so the conflict is certain and does not
    // depend on what else is running.
    const TSocket heldV4 = TSocket::Listen(0, 1, "127.0.0.1");
    const int v4Port = heldV4.LocalPort();
    EXPECT_EQ(other.Start(v4Port),
              "Cannot listen on 127.0.0.1 port " + std::to_string(v4Port) + ": Address already in use");
    // A failed Start leaves the server without a port, the same as one that was stopped.
    EXPECT_EQ(other.Port(), 0);

    if (HasIPv6Loopback()) {
        const TSocket heldV6 = TSocket::Listen(0, 1, "::1");
        const int v6Port = heldV6.LocalPort();
        EXPECT_EQ(other.Start(v6Port),
                  "Cannot listen on ::1 port " + std::to_string(v6Port) + ": Address already in use");
        // The half that did bind is let go again.
        EXPECT_NO_THROW(TSocket::Listen(v6Port, 1, "127.0.0.1"));
    }

    // A running server's port is taken too. Only the start of the message is compared, up to the
    // port.
    EXPECT_EQ(other.Start(Server_.Port()).find("Cannot listen on 127.0.0.1 port "), 0U);
    // Starting a server that already runs is an error, even with port 0, and the checks after it
    // rely on its port being unchanged.
    EXPECT_NE(Server_.Start(0), "");
    // The same object starts normally after its failed attempts, next to the first server and on a
    // port of its own.
    EXPECT_EQ(other.Start(0), "");
    EXPECT_NE(other.Port(), Server_.Port());
}
