#include "update/HttpClient.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

using update::THttpClient;

namespace {

// An in-process server on an ephemeral loopback port, stopped on destruction.
class TLoopbackServer {
public:
    explicit TLoopbackServer(const std::function<void(httplib::Server&)>& routes)
    {
        routes(Http);
        Port = Http.bind_to_any_port("127.0.0.1");
        Loop = std::thread([this] { Http.listen_after_bind(); });
        while (!Http.is_running())
            std::this_thread::yield();
    }
    ~TLoopbackServer()
    {
        Http.stop();
        Loop.join();
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(Port) + path; }

private:
    httplib::Server Http;
    std::thread Loop;
    int Port = 0;
};

struct TEvents {
    std::vector<std::string> Seen;
    update::THttpEvents Hooks()
    {
        update::THttpEvents events;
        events.Begin = [this](std::int64_t total) { Seen.push_back("begin " + std::to_string(total)); };
        events.Progress = [this](std::int64_t done) { Seen.push_back("progress " + std::to_string(done)); };
        events.End = [this] { Seen.push_back("end"); };
        return events;
    }
};

std::string FailureOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return {};
}

} // namespace

TEST(HttpClient, ReportsTransfersWithAndWithoutALength)
{
    TLoopbackServer server([](httplib::Server& http) {
        http.Get("/sized", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("12345", "text/plain");
        });
        http.Get("/empty", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("", "text/plain");
        });
        http.Get("/chunked", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
                if (offset < 6)
                    sink.write("abc", 3);
                else
                    sink.done();
                return true;
            });
        });
    });
    const struct {
        const char* Path;
        std::string Body;
        std::string First;
    } cases[] = {
        { "/sized", "12345", "begin 5" },
        { "/empty", "", "begin 0" },
        { "/chunked", "abcabc", "begin 0" }, // no length known
    };
    for (const auto& c : cases) {
        THttpClient client;
        TEvents events;
        client.SetEvents(events.Hooks());
        EXPECT_EQ(client.Get(server.Url(c.Path)), c.Body) << c.Path;
        ASSERT_GE(events.Seen.size(), 2u);
        EXPECT_EQ(events.Seen.front(), c.First) << c.Path;
        EXPECT_EQ(events.Seen.back(), "end") << c.Path;
        if (!c.Body.empty()) {
            EXPECT_EQ(events.Seen[events.Seen.size() - 2], "progress " + std::to_string(c.Body.size()));
        }
    }
}

TEST(HttpClient, EncodesAddressesBeforeSendingThem)
{
    TLoopbackServer server([](httplib::Server& http) {
        http.Get("/echo", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(request.target, "text/plain");
        });
    });
    THttpClient client;
    EXPECT_EQ(client.Get(server.Url("/echo?lang=english uk&list=<p a=\"1\"/>\r\n")),
        "/echo?lang=english%20uk&list=%3Cp%20a=%221%22/%3E%0D%0A");
}

TEST(HttpClient, ErrorStatusesAndEndlessRedirectsFail)
{
    TLoopbackServer server([](httplib::Server& http) {
        http.Get("/loop", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/loop"); });
    });
    THttpClient client;
    TEvents events;
    client.SetEvents(events.Hooks());
    EXPECT_EQ(FailureOf([&] { client.Get(server.Url("/missing")); }), "HTTP/1.1 404 Not Found");
    EXPECT_TRUE(events.Seen.empty()) << "an error page is no transfer";
    EXPECT_EQ(FailureOf([&] { client.Get(server.Url("/loop")); }), "Maximum (15) redirects followed");
}

TEST(HttpClient, ServesTheQueueWhileWaitingAndStopsOnDisconnect)
{
    // The server answers only once the client has served its queue three times.
    std::promise<void> release;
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
        if (++served == 3)
            release.set_value();
    };
    client.SetEvents(events);
    EXPECT_EQ(client.Get(server.Url("/held")), "late");
    EXPECT_GE(served, 3);

    // A Disconnect from the queue ends a request that would otherwise never return.
    std::promise<void> never;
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
