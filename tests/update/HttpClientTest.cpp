/*
 * Drives THttpClient over real loopback sockets and checks bodies, error texts, event order,
 * pacing and time limits. Well-formed answers come from an httplib server running on its own
 * thread; odd answers and plain silence come from TRawServer. Calls that may fail go through
 * FailureOf, whose text is compared with the expected message, with an empty text standing for
 * success. Several tests hook into the client's events, so that a held answer is released or a
 * request is cut off while Get is still blocked.
 */
#include "RawServer.h"
#include "support/FakeClock.h"
#include "support/Wait.h"
#include "update/HttpClient.h"
#include "update/UpdateTestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using update::THttpClient;
using updatetest::FailureOf;
using updatetest::TRawServer;
using namespace std::chrono_literals;

namespace {

// An in-process server on an ephemeral loopback port, stopped on destruction.
class TLoopbackServer {
public:
    explicit TLoopbackServer(const std::function<void(httplib::Server&)>& routes)
    {
        // The routes are registered before the loop thread exists, so the route table never
        // changes while requests are being served.
        routes(Http_);
        // Binding happens here and not on the thread, so the port is known and Url is usable as
        // soon as the constructor returns.
        Port_ = Http_.bind_to_any_port("127.0.0.1");
        Loop_ = std::thread([this] { Http_.listen_after_bind(); });
        // listen_after_bind blocks on its thread, so its start has to be observed from here.
        // Without the wait a very short test could reach stop() in the destructor before the loop
        // runs.
        if (!testsupport::WaitUntil([this] { return Http_.is_running(); }, std::chrono::seconds(10)))
            throw std::runtime_error("the test server did not start");
    }
    ~TLoopbackServer()
    {
        // stop() makes listen_after_bind return; joining first would wait forever.
        Http_.stop();
        Loop_.join();
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(Port_) + path; }

private:
    httplib::Server Http_;
    std::thread Loop_;
    int Port_ = 0;
};

// Writes each transfer event down as one line of text, so that order and figures can be compared
// together. The hooks capture this object's address, so it has to stay in place for as long as the
// client may call them.
struct TEvents {
    std::vector<std::string> Seen;
    update::THttpEvents Hooks()
    {
        update::THttpEvents events;
        events.Begin = [this](std::int64_t total) { Seen.push_back("begin " + std::to_string(total)); };
        events.Progress = [this](std::int64_t done) { Seen.push_back("progress " + std::to_string(done)); };
        events.End = [this] { Seen.emplace_back("end"); };
        return events;
    }
};

} // namespace

TEST(HttpClient, ReportsTransfersWithAndWithoutALength)
{
    TLoopbackServer server([](httplib::Server& http) {
        http.Get("/sized", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("12345", "text/plain");
        });
        http.Get("/empty",
                 [](const httplib::Request&, httplib::Response& response) { response.set_content("", "text/plain"); });
        http.Get("/chunked", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
                // The offset counts the bytes already written: 0 and 3 each send "abc", 6 ends the
                // body, which gives "abcabc". Returning true tells httplib to go on.
                if (offset < 6)
                    sink.write("abc", 3);
                else
                    sink.done();
                return true;
            });
        });
    });
    // Begin reports 0 both for an empty body and for a chunked one, so a total of 0 does not tell
    // a listener that nothing will come.
    const struct {
        const char* Path;
        std::string Body;
        std::string First;
    } cases[] = {
        {"/sized", "12345", "begin 5"}, {"/empty", "", "begin 0"}, {"/chunked", "abcabc", "begin 0"}, // no length known
    };
    for (const auto& c : cases) {
        THttpClient client;
        TEvents events;
        client.SetEvents(events.Hooks());
        EXPECT_EQ(client.Get(server.Url(c.Path)), c.Body) << c.Path;
        // This has to be an ASSERT: front(), back() and the index size() - 2 below are undefined
        // on a shorter list.
        ASSERT_GE(events.Seen.size(), 2u);
        EXPECT_EQ(events.Seen.front(), c.First) << c.Path;
        EXPECT_EQ(events.Seen.back(), "end") << c.Path;
        // The last progress figure must equal the full size, so "/sized" ends with "progress 5",
        // "end". An empty body is left out because the entry before "end" may then be "begin 0".
        if (!c.Body.empty()) {
            EXPECT_EQ(events.Seen[events.Seen.size() - 2], "progress " + std::to_string(c.Body.size()));
        }
    }
}

TEST(HttpClient, EncodesAddressesBeforeSendingThem)
{
    TLoopbackServer server([](httplib::Server& http) {
        http.Get("/echo", [](const httplib::Request& request, httplib::Response& response) {
            // The target is the request line's address before httplib decodes it, so the echo
            // shows the bytes that really went out.
            response.set_content(request.target, "text/plain");
        });
    });
    THttpClient client;
    // Space, angle brackets, quotes, CR and LF are escaped, while the separators ?, =, & and /
    // stay. A raw CR LF would end the request line early and turn the rest of the address into
    // header lines.
    EXPECT_EQ(client.Get(server.Url("/echo?lang=english uk&list=<p a=\"1\"/>\r\n")),
              "/echo?lang=english%20uk&list=%3Cp%20a=%221%22/%3E%0D%0A");
}

TEST(HttpClient, ErrorStatusesAndEndlessRedirectsFail)
{
    TLoopbackServer server([](httplib::Server& http) {
        // The page redirects to itself, so only the client's own limit can end the request.
        http.Get("/loop", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/loop"); });
    });
    THttpClient client;
    TEvents events;
    client.SetEvents(events.Hooks());
    // No route matches this path, so httplib answers 404. The request comes before the redirect
    // loop because the event list is never cleared, and the next check needs it untouched.
    EXPECT_EQ(FailureOf([&] { client.Get(server.Url("/missing")); }), "HTTP/1.1 404 Not Found");
    EXPECT_TRUE(events.Seen.empty()) << "an error page is no transfer";
    EXPECT_EQ(FailureOf([&] { client.Get(server.Url("/loop")); }), "Maximum (15) redirects followed");
}

TEST(HttpClient, ServesTheQueueWhileWaitingAndStopsOnDisconnect)
{
    // The server answers only once the client has served its queue three times.
    std::promise<void> release;
    // A shared_future can be copied into the handler, which httplib keeps as a copyable
    // std::function, and it can be waited on by more than one request.
    std::shared_future<void> released = release.get_future().share();
    TLoopbackServer server([released](httplib::Server& http) {
        http.Get("/held", [released](const httplib::Request&, httplib::Response& response) {
            released.wait();
            response.set_content("late", "text/plain");
        });
    });
    THttpClient client;
    int served = 0;
    update::THttpEvents events;
    events.ServeQueue = [&] {
        // The comparison is == and not >=, because a second set_value on the same promise throws.
        if (++served == 3)
            release.set_value();
    };
    client.SetEvents(events);
    // Getting the body at all proves that the queue is served while no bytes arrive; otherwise
    // client and server would wait for each other.
    EXPECT_EQ(client.Get(server.Url("/held")), "late");
    EXPECT_GE(served, 3);

    // A Disconnect from the queue ends a request that would otherwise never return.
    std::promise<void> never;
    // The promise is declared before the server and therefore destroyed after it. Its destruction
    // cannot release the handler in time, so the value has to be set by hand at the end.
    std::shared_future<void> forever = never.get_future().share();
    TLoopbackServer stuck([forever](httplib::Server& http) {
        http.Get("/stuck", [forever](const httplib::Request&, httplib::Response& response) {
            forever.wait();
            response.set_content("", "text/plain");
        });
    });
    THttpClient cancelled;
    update::THttpEvents cancel;
    cancel.ServeQueue = [&] { cancelled.Disconnect(); };
    cancelled.SetEvents(cancel);
    EXPECT_EQ(FailureOf([&] { cancelled.Get(stuck.Url("/stuck")); }), "Connection closed.");
    never.set_value(); // lets the server's worker finish so the server can stop
}

TEST(HttpClient, RateLimitPacesReceivedBytesOnItsClock)
{
    // At 10000 bytes per second these 100000 bytes take 10 s, which is the 10'000'000 microseconds
    // expected from the clock.
    const std::string body(100000, 'x');
    TLoopbackServer server([&body](httplib::Server& http) {
        http.Get("/body", [&body](const httplib::Request&, httplib::Response& response) {
            response.set_content(body, "application/octet-stream");
        });
    });
    TFakeClock clock;
    THttpClient client(clock);
    int served = 0;
    update::THttpEvents events;
    events.ServeQueue = [&] { ++served; };
    client.SetEvents(events);
    client.SetRateLimit(10000);
    EXPECT_EQ(client.Get(server.Url("/body")), body);
    // The last byte is due ten seconds after the first; the wait comes in
    // slices with the queue served after each, so a Cancel gets through.
    EXPECT_EQ(clock.Slept(), 10'000'000);
    // max_element returns the end iterator for an empty list, and the next check dereferences it.
    ASSERT_FALSE(clock.Sleeps.empty());
    // The slice length is in milliseconds and the recorded sleeps are in microseconds, hence the
    // factor 1000.
    EXPECT_LE(*std::max_element(clock.Sleeps.begin(), clock.Sleeps.end()), THttpClient::WaitSliceMs * 1000);
    EXPECT_GE(served, static_cast<int>(clock.Sleeps.size()));
}

TEST(HttpClient, OnlyHttpAndHttpsAreEverRequested)
{
    std::string hostname;
    // If the file cannot be read the name stays empty, and the leak check in the loop is skipped.
    std::getline(std::ifstream("/etc/hostname"), hostname);
    TRawServer toFile("HTTP/1.1 302 Found\r\nLocation: file:///etc/hostname\r\nContent-Length: 0\r\n\r\n");
    TRawServer toGopher("HTTP/1.1 301 Moved\r\nLocation: gopher://127.0.0.1:1/x\r\nContent-Length: 0\r\n\r\n");
    THttpClient client;
    // The first five addresses are refused for their own scheme, which is reported in lower case
    // even for "FILE". They include a form without "//". The last two pass that check, reach the
    // raw server and fail on the scheme of its Location header.
    const struct {
        std::string Url;
        std::string Message;
    } cases[] = {
        {"file:///etc/hostname", "Only http and https addresses are allowed, not \"file\"."},
        {"FILE:///etc/hostname", "Only http and https addresses are allowed, not \"file\"."},
        {"file:/etc/hostname", "Only http and https addresses are allowed, not \"file\"."},
        {"gopher://127.0.0.1:1/", "Only http and https addresses are allowed, not \"gopher\"."},
        {"dict://127.0.0.1:1/d:x", "Only http and https addresses are allowed, not \"dict\"."},
        {toFile.Url("/"), "The server redirected to a \"file\" address; only http and https addresses are allowed."},
        {toGopher.Url("/"),
         "The server redirected to a \"gopher\" address; only http and https addresses are allowed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Url);
        const std::string failure = FailureOf([&] { client.Get(c.Url); });
        EXPECT_EQ(failure, c.Message);
        // Searching for an empty string succeeds at position 0, which would make the check below
        // fail without any leak.
        if (!hostname.empty()) {
            EXPECT_EQ(failure.find(hostname), std::string::npos) << "a local file's content in the error text";
        }
    }
    // A post has to pass the same two checks as a get: first its own address, then the address it
    // is redirected to.
    EXPECT_EQ(FailureOf([&] {
                  client.PostForm("smtp://127.0.0.1:1/", {{"a", "b"}});
              }),
              "Only http and https addresses are allowed, not \"smtp\".");
    EXPECT_EQ(FailureOf([&] {
                  client.PostForm(toGopher.Url("/"), {{"a", "b"}});
              }),
              "The server redirected to a \"gopher\" address; only http and https addresses are allowed.");

    // Both web schemes in any case still go out (the plain server just cannot speak TLS).
    TRawServer web("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    const std::string hostAndPort = web.Url("/").substr(std::string("http://").size());
    EXPECT_EQ(client.Get("HTTP://" + hostAndPort), "ok");
    // The TLS handshake is bound to fail here. What counts is that the failure is not the scheme
    // refusal.
    EXPECT_EQ(FailureOf([&] { client.Get("https://" + hostAndPort); }).find("Only http"), std::string::npos);
}

TEST(HttpClient, StatusesThatAreNoAnswerFailWithTheirStatusLine)
{
    // An empty message marks a success. The 302 and 303 name no Location and so cannot be
    // followed; they fail as they are. A 2xx code alone is not enough either: 203 with a body is
    // accepted, 204 is not.
    const struct {
        std::string Reply;
        std::string Message;
    } cases[] = {
        {"HTTP/1.1 302 Found\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 302 Found"},
        {"HTTP/1.1 303 See Other\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 303 See Other"},
        {"HTTP/1.1 204 No Content\r\n\r\n", "HTTP/1.1 204 No Content"},
        {"HTTP/1.1 101 Switching Protocols\r\n\r\nhi", "HTTP/1.1 101 Switching Protocols"},
        {"HTTP/1.1 102 Processing\r\n\r\n", "HTTP/1.1 102 Processing"},
        {"HTTP/1.1 199 Odd\r\nContent-Length: 2\r\n\r\nhi", "HTTP/1.1 199 Odd"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", ""},
        {"HTTP/1.1 203 Non-Authoritative Information\r\nContent-Length: 2\r\n\r\nhi", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Reply);
        // The reply is fixed when the server is built, so each case gets its own. The get and the
        // post below are two requests to it, both answered with the same bytes.
        TRawServer server(c.Reply);
        THttpClient client;
        std::string body;
        const std::string failure = FailureOf([&] { body = client.Get(server.Url("/")); });
        EXPECT_EQ(failure, c.Message);
        if (c.Message.empty()) {
            EXPECT_EQ(body, "hi");
        }
        EXPECT_EQ(FailureOf([&] { client.PostForm(server.Url("/"), {}); }), c.Message) << "the post";
    }
}

TEST(HttpClient, WaitsAreBoundedAndSayWhy)
{
    THttpClient fresh;
    EXPECT_EQ(fresh.ConnectTimeout(), 30s);
    EXPECT_EQ(fresh.IdleTimeout(), 60s);

    // A server that accepts and then sends nothing, or stops in the middle of a body.
    TRawServer silent("", true);
    TRawServer stalled("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a part", true);
    // The list holds pointers because TRawServer cannot be copied.
    for (const TRawServer* server : {&silent, &stalled}) {
        THttpClient client;
        // Only the idle limit is short. The message below therefore has to come from the silence
        // after connecting, in one case before any header and in the other inside the body.
        client.SetTimeouts(30s, 1s);
        std::string received;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(FailureOf([&] {
                      client.GetInto(server->Url("/"),
                                     [&](const char* data, std::size_t size) { received.append(data, size); });
                  }),
                  "The update server sent no data for 1 second.");
        // The default idle limit is 60 s, so ending within 30 s shows that the shorter setting
        // took effect.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    }
}

TEST(HttpClient, ConnectionsThatAreNeverAcceptedTimeOut)
{
    // A listener whose queue is full: further connection attempts get no answer at all.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one. getsockname below writes it back into this
    // same structure, which the fillers and the final address then use.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Linux still queues a connection with a backlog of 0, which is why several fillers follow and
    // not just one.
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 8; ++i) {
        // A non-blocking connect returns at once. The fillers that find no room would otherwise
        // hang the test here, and for the same reason their result is ignored.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        static_cast<void>(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
        // The sockets stay open until the end, so that the queue stays full while the client tries
        // to connect.
        fillers.push_back(fd);
    }
    THttpClient client;
    // The limits are the other way round from the idle test, so that only the connect limit can
    // run out within a second.
    client.SetTimeouts(1s, 60s);
    EXPECT_EQ(FailureOf([&] { client.Get("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/"); }),
              "The update server did not accept the connection within 1 second.");
    for (const int fd : fillers)
        ::close(fd);
    ::close(listener);
}
