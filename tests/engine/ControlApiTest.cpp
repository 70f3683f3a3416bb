// The control API's routes over a real relay, through the real server:
// the line changed while a download runs, refusals that change nothing in
// the command line's words, and the connections listed, closed and reset.
#include "engine/control/ControlApi.h"
#include "engine/control/ControlServer.h"
#include "support/Bytes.h"
#include "support/ControlClient.h"
#include "support/Loopback.h"
#include "support/RelayFixture.h"
#include "support/TempDir.h"
#include "support/TestClockFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>

using namespace engine;
using namespace testsupport;

namespace {

// Sends real HTTP requests to Server_, which hands them to Api_, and Api_ acts on the relay object
// Mapping_ that comes from the fixture. The tests look at both ends of that path: the JSON that
// comes back, and the settings, rules or names that Mapping_ holds afterwards. Server_ is running
// before a test body begins, so the line, rules and map can be changed with no relay started.
// Tests that need traffic or a starting line call Start or StartProxy themselves. State carries
// over from one request to the next within a test, so the order of the calls matters.
class TControlApiTest : public TRelayFixture {
protected:
    // Port 0 lets the system choose a free port, which Call then asks of Server_. Start answers
    // with an error text, empty on success, and a failed ASSERT here keeps the test body from
    // running against a server that is not there.
    void SetUp() override { ASSERT_EQ(Server_.Start(0), ""); }

    THttpAnswer Call(const std::string& method, const std::string& path, const std::string& body = {})
    {
        return CallControl(Server_.Port(), method, path, body);
    }
    // Reads the line as the API reports it. The status check is an EXPECT because an ASSERT cannot
    // be used in a function that returns a value. A body that does not parse gives a default
    // TJson, so the caller's comparison fails instead of an empty optional being read.
    TJson Line()
    {
        const THttpAnswer answer = Call("GET", "/line");
        EXPECT_EQ(answer.Status, 200);
        return TJson::Parse(answer.Body, nullptr).value_or(TJson());
    }
    // For changes that must be accepted: the 200 is checked here, with the body shown on failure.
    // Tests of refusals use Call directly. The answer to a PUT is the whole line after the change,
    // which is why it can be compared with Line().
    TJson Put(const std::string& body)
    {
        const THttpAnswer answer = Call("PUT", "/line", body);
        EXPECT_EQ(answer.Status, 200) << answer.Body;
        return TJson::Parse(answer.Body, nullptr).value_or(TJson());
    }

    // Api_ has to stay declared before Server_, which is built from it. Members are destroyed in
    // reverse order, so the server ends before the API object it answers from.
    TControlApi Api_{Mapping_};
    TControlServer Server_{Api_};
};

// Gives -1 both for a field that is missing and for one with no whole number in it, such as null.
// The tests expect 0 or more from it, so either case fails the check rather than crashing on a
// null pointer.
std::int64_t Field(const TJson& json, const char* name)
{
    const TJson* value = json.Find(name);
    return value != nullptr ? value->AsInt64().value_or(-1) : -1;
}

TEST_F(TControlApiTest, AProfileSetsTheLineAndTheOtherFieldsOverrideIt)
{
    TJson line = Put(R"({"profile": "Regular 3G", "latency_ms": 250})");
    // Rates are in bytes per second with 1024 as the step: 750 kbit is 750 * 1024 / 8 = 96000.
    EXPECT_EQ(Field(line, "down"), 96000);
    EXPECT_EQ(Field(line, "up"), 32000);
    EXPECT_EQ(Field(line, "latency_ms"), 250);
    EXPECT_TRUE(line.Find("profile")->IsNull()); // no longer the profile's figures

    // The profile is not sent again, yet its name comes back: with the latency at 100 the figures
    // are the profile's once more. The added jitter does not take the name away.
    line = Put(R"({"latency_ms": 100, "jitter_ms": 10})");
    EXPECT_EQ(line.Find("profile")->AsString(), "Regular 3G");
    line = Put(R"({"down": "1.5Mbit", "up": null, "single_line": false, "limit_bytes": 5000, "offline": true})");
    // 1.5 * 1024 * 1024 / 8 = 196608 bytes per second. The rate was sent as text but is read back
    // as a number.
    EXPECT_EQ(Field(line, "down"), 196608);
    EXPECT_TRUE(line.Find("up")->IsNull());
    EXPECT_EQ(line, Line());
    const TEngineSettings settings = Mapping_.Settings();
    EXPECT_FALSE(settings.SimulateOnLine);
    EXPECT_TRUE(settings.Conditions.Offline);
    EXPECT_EQ(settings.Conditions.LimitBytes, 5000);
    EXPECT_EQ(settings.Conditions.JitterMs, 10);

    // The connect time-out beside them; not a line condition, so the profile is still named.
    EXPECT_EQ(Field(line, "connect_timeout_ms"), 30000);
    line = Put(R"({"profile": "GPRS", "connect_timeout_ms": 2500})");
    EXPECT_EQ(Field(line, "connect_timeout_ms"), 2500);
    EXPECT_EQ(line.Find("profile")->AsString(), "GPRS");
    EXPECT_EQ(Mapping_.Settings().Conditions.ConnectTimeoutMs, 2500);

    // The lossy line: off until asked for, a seed only when given.
    EXPECT_EQ(*line.Find("loss"), TJson(0));
    EXPECT_EQ(*line.Find("loss_burst"), TJson(1));
    EXPECT_TRUE(line.Find("seed")->IsNull());
    line = Put(R"({"loss": 0.5, "loss_burst": 2.5, "seed": 42})");
    // Compared as JSON values because Field reads whole numbers only and would not return 0.5.
    EXPECT_EQ(*line.Find("loss"), TJson(0.5));
    EXPECT_EQ(*line.Find("loss_burst"), TJson(2.5));
    EXPECT_EQ(Field(line, "seed"), 42);
    EXPECT_EQ(Mapping_.Settings().Conditions.LossPercent, 0.5);
    EXPECT_TRUE(Put(R"({"seed": null})").Find("seed")->IsNull());

    // A recorded line: the file is read when it is named, and named back.
    TTempDir dir;
    const std::string path = (dir / "line.trace").string();
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the PUT that makes the API read it. Its three lines are the three opportunities expected
    // below.
    std::ofstream(path) << "1\n2\n10\n";
    // The path is pasted into the JSON without escaping, which works as long as the temporary
    // folder's name has no quote or backslash.
    line = Put(R"({"down_trace": ")" + path + R"("})");
    EXPECT_EQ(line.Find("down_trace")->AsString(), path);
    EXPECT_TRUE(line.Find("up_trace")->IsNull());
    // Stops the test here if no trace was stored, since the next line dereferences it.
    ASSERT_TRUE(Mapping_.Settings().Conditions.DownTrace);
    EXPECT_EQ(Mapping_.Settings().Conditions.DownTrace->Opportunities(), 3u);
    EXPECT_TRUE(Put(R"({"down_trace": null})").Find("down_trace")->IsNull());

    // Name lookups: free until asked for, then known for a minute unless told otherwise.
    EXPECT_EQ(Field(line, "dns_ms"), 0);
    EXPECT_EQ(Field(line, "dns_ttl_s"), 60);
    line = Put(R"({"dns_ms": 120, "dns_ttl_s": 5})");
    EXPECT_EQ(Field(line, "dns_ms"), 120);
    EXPECT_EQ(Mapping_.Settings().Conditions.DnsTtlS, 5);
}

TEST_F(TControlApiTest, BadValuesAreRefusedInTheCommandLinesWordsAndChangeNothing)
{
    // Gives the line a figure that came from a request, so a refusal that put the line back to its
    // start instead of leaving it alone would show in the comparison at the end.
    Put(R"({"latency_ms": 20})");
    const TJson before = Line();
    struct TCase {
        const char* Body;
        const char* Says;
    };
    // Numbers are tried just outside their ranges, for instance 99 and 600001 for 100 to 600000.
    // The JSON type counts too: "5" in quotes is refused for a latency although it reads as a
    // number, and a value that is not a string is quoted in the message by its JSON text, as with
    // true or 1.5. A null, which clears a field such as timeout_ms, is refused for
    // connect_timeout_ms because that one must have a value.
    const TCase cases[] = {
        {R"({"latency_ms": -1})", "latency_ms: must be 0 to 60000 milliseconds"},
        {R"({"jitter_ms": 60001})", "jitter_ms: must be 0 to 60000 milliseconds"},
        {R"({"jitter_ms": "5ms"})", "jitter_ms: not a whole number of milliseconds: \"5ms\""},
        {R"({"latency_ms": 1.5})", "latency_ms: not a whole number of milliseconds: \"1.5\""},
        {R"({"down": "fast"})", "down: not a rate: \"fast\" (for example 750kbit"},
        {R"({"up": "64kb"})", "up: not a rate: \"64kb\""},
        {R"({"down": -1})", "down: must be 0 (unlimited) to 2147483647 bytes per second"},
        {R"({"profile": "5G"})", "profile: unknown profile \"5G\"; the profiles are GPRS, Regular 2G"},
        {R"({"offline": "yes"})", "offline: must be false, true or \"hold\""},
        {R"({"up_latency_ms": 60001})", "up_latency_ms: must be 0 to 60000 milliseconds"},
        {R"({"down_latency_ms": "5"})", "down_latency_ms: not a whole number of milliseconds: \"5\""},
        {R"({"slow_close_ms": -1})", "slow_close_ms: must be 0 to 60000 milliseconds"},
        {R"({"timeout_ms": -1})", "timeout_ms: must be 0 (held for ever) to 600000 milliseconds"},
        {R"({"timeout_ms": true})", "timeout_ms: not a whole number of milliseconds: \"true\""},
        {R"({"reset_after_bytes": -5})", "reset_after_bytes: must be 0 (no limit) or more bytes"},
        {R"({"up_limit_bytes": "1k"})", "up_limit_bytes: not a whole number: \"1k\""},
        {R"({"limit_bytes": -1})", "limit_bytes: must be 0 (no limit) or more bytes"},
        {R"({"connect_timeout_ms": 99})", "connect_timeout_ms: must be 100 to 600000 milliseconds"},
        {R"({"connect_timeout_ms": 600001})", "connect_timeout_ms: must be 100 to 600000 milliseconds"},
        {R"({"connect_timeout_ms": "30s"})", "connect_timeout_ms: not a whole number of milliseconds: \"30s\""},
        {R"({"connect_timeout_ms": null})", "connect_timeout_ms: not a whole number of milliseconds: \"null\""},
        {R"({"loss": 50.5})", "loss: must be 0 to 50 percent"},
        {R"({"loss": "1%"})", "loss: not a number: \"1%\""},
        {R"({"loss_burst": 0})", "loss_burst: must be 1 (each loss on its own) to 100 packets"},
        {R"({"seed": -1})", "seed: must be 0 to 4294967295"},
        {R"({"seed": 1.5})", "seed: not a whole number: \"1.5\""},
        {R"({"down_trace": 5})", "down_trace: must be the path of a trace file, or null for none"},
        {R"({"up_trace": "/nonexistent/x.trace"})", "up_trace: cannot read the trace \"/nonexistent/x.trace\""},
        {R"({"down_trace": "/dev/zero"})", "down_trace: cannot read the trace \"/dev/zero\": not a regular file"},
        {R"({"dns_ms": -5})", "dns_ms: must be 0 to 60000 milliseconds"},
        {R"({"dns_ttl_s": 86401})", "dns_ttl_s: must be 0 to 86400 seconds"},
        {R"({"speed": 1})", "unknown field \"speed\""},
        {R"([1])", "the body must be a JSON object"},
        // One bad field refuses the whole change.
        {R"({"latency_ms": 300, "down": "fast"})", "down: not a rate"},
    };
    for (const TCase& c : cases) {
        const THttpAnswer answer = Call("PUT", "/line", c.Body);
        EXPECT_EQ(answer.Status, 400) << c.Body;
        // Only the start of the message is compared, so a row may stop before a long tail such as
        // the full list of profiles.
        EXPECT_TRUE(answer.Error().starts_with(c.Says)) << answer.Error();
    }
    // One comparison after the loop is enough, as no row is meant to be accepted. It also covers
    // the last row: had its fields been applied one by one, latency_ms would now be 300 instead of
    // 20.
    EXPECT_EQ(Line(), before);
}

TEST_F(TControlApiTest, TheFaultsAreFieldsOfTheLineAndOfflineHoldsOrRefuses)
{
    const TJson start = Line();
    for (const char* field :
         {"up_latency_ms", "down_latency_ms", "reset_after_bytes", "up_limit_bytes", "slow_close_ms"})
        EXPECT_EQ(Field(start, field), 0) << field;
    // This fault is off as null, not as 0, because 0 has a meaning of its own here: the connection
    // is held for ever.
    EXPECT_TRUE(start.Find("timeout_ms")->IsNull());
    EXPECT_EQ(start.Find("offline")->AsBool(), false);

    TJson line = Put(R"({"up_latency_ms": 30, "down_latency_ms": 10, "timeout_ms": 0, "reset_after_bytes": 5000,
                         "up_limit_bytes": 700, "slow_close_ms": 250, "offline": "refuse"})");
    EXPECT_EQ(line, Line());
    const TLineConditions c = Mapping_.Settings().Conditions;
    EXPECT_EQ(c.UpLatencyMs, 30);
    EXPECT_EQ(c.DownLatencyMs, 10);
    // The 0 must arrive as a stored value; taking it for "not set" would turn the fault off.
    EXPECT_EQ(c.TimeoutMs, 0);
    EXPECT_EQ(c.ResetAfterBytes, 5000);
    EXPECT_EQ(c.UpLimitBytes, 700);
    EXPECT_EQ(c.SlowCloseMs, 250);
    EXPECT_TRUE(c.Refusing());
    EXPECT_EQ(line.Find("offline")->AsString(), "refuse");
    EXPECT_EQ(Field(line, "timeout_ms"), 0);

    // Holding is today's true, by either name; false ends both.
    struct TCase {
        const char* Body;
        bool Offline;
        bool Refuses;
    };
    // The rows run in order on the same line, and the order is part of the test. A "refuse" stands
    // before the plain true and again before false, so both have to clear OfflineRefuses, not just
    // set Offline. The first row does the same after the "refuse" sent above.
    const TCase cases[] = {{R"({"offline": "hold"})", true, false},
                           {R"({"offline": "refuse"})", true, true},
                           {R"({"offline": true})", true, false},
                           {R"({"offline": "refuse"})", true, true},
                           {R"({"offline": false})", false, false}};
    for (const TCase& o : cases) {
        line = Put(o.Body);
        EXPECT_EQ(Mapping_.Settings().Conditions.Offline, o.Offline) << o.Body;
        EXPECT_EQ(Mapping_.Settings().Conditions.OfflineRefuses, o.Refuses) << o.Body;
        // Only refusing is read back as a string. Holding is read back as true, even when it was
        // set with "hold".
        EXPECT_EQ(line.Find("offline")->Dump(), o.Refuses ? "\"refuse\"" : o.Offline ? "true" : "false") << o.Body;
    }
    // Null takes away the 0 set above, leaving the optional empty.
    line = Put(R"({"timeout_ms": null})");
    EXPECT_FALSE(Mapping_.Settings().Conditions.TimeoutMs.has_value());
}

// The relay on a clock of the test's own, while the control server answers in real time.
using TControlApiTiming = TOnTestClock<TControlApiTest>;

TEST_F(TControlApiTiming, ADownloadSwitchedToAFasterLineMidWayFinishesOnTheNewLine)
{
    constexpr std::size_t Size = 24 * 1024;
    const std::string data = RandomBytes(Size, 9);
    // After sending, the target waits for the other side to close, so the connection stays open
    // while the rate is changed and the end of the data is not mixed up with a close.
    TTestServer target([&data](TSocket& socket) {
        SendAll(socket, data);
        ReceiveUntilClose(socket);
    });
    TEngineSettings slow;
    slow.BytesPerSecond = 8 * 1024;
    slow.Conditions.LatencyMs = 10;
    TSocket client = ConnectTo(Start(target.Port(), slow));
    // Waits for the first third of the data, about one second's worth at 8 KB/s. That leaves 16
    // KB, two seconds on the old line but only about 4 ms at 4 MB/s.
    Arrives(client, 8 * 1024);
    const std::int64_t switched = Clock_.NowMicroseconds();
    Put(R"({"down": "4MB"})");
    const std::int64_t end = Arrives(client, Size);
    // Arrives leaves the bytes in the socket and counts from the start of the download, so the
    // whole of the data can still be read here and checked for loss or disorder across the switch.
    EXPECT_EQ(ReceiveExactly(client, Size), data);
    // Two seconds more on the old line; on the new one the rest takes a few
    // milliseconds, after the pieces that the old line had taken already.
    EXPECT_LT(end - switched, LineTime(4 * Packet, slow.BytesPerSecond) + 20 * Ms);
    // Shows that the rest had not already arrived when the line was changed; otherwise the upper
    // bound would prove nothing.
    EXPECT_GT(end - switched, 0);
}

TEST_F(TControlApiTest, ConnectionsAreListedOneIsClosedAndTheOthersAreReset)
{
    TTestServer echo(Echo);
    const int port = Start(echo.Port());
    TSocket first = ConnectTo(port);
    RoundTrip(first);
    TSocket second = ConnectTo(port);
    RoundTrip(second);

    const std::optional<TJson> list = TJson::Parse(Call("GET", "/connections").Body, nullptr);
    ASSERT_TRUE(list && list->IsArray() && list->Size() == 2);
    // Stays 0 if no listed connection has the first client's port, which the ASSERT after the loop
    // catches before the id goes into a path.
    std::int64_t firstId = 0;
    for (const TJson& c : list->Items()) {
        EXPECT_EQ(c.Find("target")->AsString(), "127.0.0.1:" + std::to_string(echo.Port()));
        EXPECT_EQ(Field(c, "received"), 4);
        EXPECT_EQ(Field(c, "sent"), 4);
        for (const char* name : {"down_rate", "up_rate", "opened_ms"})
            EXPECT_GE(Field(c, name), 0) << name;
        // A mapping reads no requests and has no host rules.
        EXPECT_TRUE(c.Find("requests")->IsNull());
        EXPECT_TRUE(c.Find("rule")->IsNull());
        // The relay sees the client under its local port, so this finds the right entry without
        // relying on the order of the list.
        if (c.Find("client")->AsString() == "127.0.0.1:" + std::to_string(first.LocalPort()))
            firstId = Field(c, "id");
    }
    ASSERT_GT(firstId, 0);

    // As a test suite's client sends them: no body, so no Content-Type.
    const auto bare = [this](const std::string& method, const std::string& path) {
        TSocket socket = ControlClient("127.0.0.1", Server_.Port());
        SendAll(socket, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Server_.Port()) +
                            "\r\nContent-Length: 0\r\n\r\n");
        return ReadAnswer(socket);
    };
    const std::string path = "/connections/" + std::to_string(firstId);
    EXPECT_EQ(bare("DELETE", path).Status, 200);
    char byte = 0;
    // A return of 0 is an orderly close, in contrast to the reset that the second connection gets
    // below.
    EXPECT_EQ(first.Receive(&byte, 1), 0);
    EXPECT_EQ(Call("DELETE", path).Status, 404);

    const THttpAnswer reset = bare("POST", "/connections/reset");
    // The count is 1 because the first connection has already been closed and only the second is
    // left to reset.
    EXPECT_EQ(TJson::Parse(reset.Body, nullptr), TJson::Parse(R"({"reset":1})", nullptr));
    // Cleared so that the value checked below can only come from this Receive.
    errno = 0;
    EXPECT_EQ(second.Receive(&byte, 1), -1);
    EXPECT_EQ(errno, ECONNRESET);

    // The handlers end on their own threads, so the open count may lag behind the reset. Waiting
    // for them makes the figures below final.
    ASSERT_TRUE(WaitUntil([&] { return Handlers() == 0; }));
    const std::optional<TJson> stats = TJson::Parse(Call("GET", "/stats").Body, nullptr);
    ASSERT_TRUE(stats);
    EXPECT_EQ(Field(*stats, "connections_opened"), 2);
    EXPECT_EQ(Field(*stats, "connections_open"), 0);
    // Two round trips of 4 bytes make 8 each way: the totals keep the bytes of connections that
    // are gone.
    EXPECT_EQ(Field(*stats, "received"), 8);
    EXPECT_EQ(Field(*stats, "sent"), 8);
    Stop();
}

TEST_F(TControlApiTest, AProxysConnectionNamesItsTargetRequestsAndRuleOnceTheHeadIsIn)
{
    // Written on the target's thread and read in the test's, hence atomic.
    std::atomic<bool> reached{false};
    TTestServer target([&reached](TSocket& socket) {
        char byte = 0;
        reached = socket.Receive(&byte, 1) > 0;
        ReceiveUntilClose(socket);
    });
    Mapping_.HostRules().Set({*MakeHostRule("localhost", "GPRS", nullptr)});
    // Ten seconds each way: the head is long in crossing.
    TEngineSettings slow;
    slow.Conditions.LatencyMs = 20000;
    const int port = StartProxy(slow);
    const std::string at = ":" + std::to_string(target.Port());
    // Asks for the list again and again until this client's entry has a target, which is empty as
    // long as the relay has not read the request head. If that does not happen in time the EXPECT
    // fails and a default TJson is returned.
    const auto listed = [this](const TSocket& client) {
        TJson found;
        EXPECT_TRUE(WaitUntil([&] {
            const std::optional<TJson> list = TJson::Parse(Call("GET", "/connections").Body, nullptr);
            // An answer that does not parse counts as an empty list, so the loop finds nothing and
            // WaitUntil tries again.
            for (const TJson& c : list ? list->Items() : std::vector<TJson>()) {
                if (c.Find("client")->AsString() == "127.0.0.1:" + std::to_string(client.LocalPort()) &&
                    c.Find("target")->AsString() != "")
                    found = c;
            }
            return found.IsObject();
        }));
        return found;
    };

    TSocket plain = ConnectTo(port);
    SendAll(plain, "GET http://127.0.0.1" + at + "/a HTTP/1.1\r\nHost: 127.0.0.1" + at +
                       "\r\n\r\nGET http://127.0.0.1" + at + "/b HTTP/1.1\r\nHost: 127.0.0.1" + at + "\r\n\r\n");
    TJson c = listed(plain);
    // The head needs ten seconds to cross, so an entry that already names its target must have
    // been filled in when the head was read, not when the target got it.
    EXPECT_FALSE(reached) << "listed only once the request had crossed the line";
    EXPECT_EQ(c.Find("target")->AsString(), "127.0.0.1" + at);
    EXPECT_TRUE(c.Find("rule")->IsNull());
    // Both requests were sent in one go, but the second may be read after the first has been
    // listed, so the count is polled.
    ASSERT_TRUE(WaitUntil([&] { return Field(listed(plain), "requests") == 2; }));

    TSocket ruled = ConnectTo(port);
    SendAll(ruled, "CONNECT localhost" + at + " HTTP/1.1\r\nHost: localhost" + at + "\r\n\r\n");
    c = listed(ruled);
    EXPECT_EQ(c.Find("target")->AsString(), "localhost" + at);
    EXPECT_EQ(Field(c, "requests"), 1);
    EXPECT_EQ(*c.Find("rule"), TJson::Parse(R"({"pattern": "localhost", "action": "GPRS"})", nullptr));
    Stop();
}

TEST_F(TControlApiTest, TheIndexNamesEveryRouteAndEveryFieldTheAnswersHave)
{
    const THttpAnswer answer = Call("GET", "/");
    ASSERT_EQ(answer.Status, 200);
    const std::optional<TJson> index = TJson::Parse(answer.Body, nullptr);
    ASSERT_TRUE(index && index->IsObject());
    std::vector<std::string> routes;
    for (const TJson& route : index->Find("routes")->Items()) {
        routes.push_back(std::string(*route.Find("method")->AsString()) + " " +
                         std::string(*route.Find("path")->AsString()));
        EXPECT_FALSE(route.Find("what")->AsString()->empty());
    }
    // Compared as a vector, so the order of the routes in the index is fixed as well as the set of
    // them.
    EXPECT_EQ(routes, (std::vector<std::string>{"GET /", "GET /line", "PUT /line", "POST /line/reset",
                                                "GET /connections", "DELETE /connections/ID", "POST /connections/reset",
                                                "GET /stats", "GET /rules", "PUT /rules", "GET /map", "PUT /map",
                                                "GET /requests", "DELETE /requests", "GET /har"}));
    // The fields as the answers have them, no more and no fewer.
    const auto names = [](const TJson& object) {
        std::vector<std::string> list;
        for (const auto& [name, value] : object.Members())
            list.push_back(name);
        std::sort(list.begin(), list.end());
        return list;
    };
    const TJson* fields = index->Find("fields");
    EXPECT_EQ(names(*fields->Find("line")), names(Line()));
    EXPECT_EQ(names(*fields->Find("stats")), names(*TJson::Parse(Call("GET", "/stats").Body, nullptr)));
    TTestServer echo(Echo);
    // The connection has to be open and used before the list is read, or there would be no entry
    // to take field names from.
    TSocket client = ConnectTo(Start(echo.Port()));
    RoundTrip(client);
    const std::optional<TJson> list = TJson::Parse(Call("GET", "/connections").Body, nullptr);
    ASSERT_TRUE(list && list->Size() == 1);
    EXPECT_EQ(names(*fields->Find("connections")), names(list->Items()[0]));
    EXPECT_NE(index->Find("directions")->Find("received")->AsString()->find("from the target"), std::string::npos);
    EXPECT_NE(index->Find("units")->Find("bytes/s")->AsString()->find("1024"), std::string::npos);
    Stop();
}

TEST_F(TControlApiTest, HostRulesAreReplacedAllAtOnceAndReadBackInOrder)
{
    const auto rulesNow = [this] {
        const THttpAnswer answer = Call("GET", "/rules");
        EXPECT_EQ(answer.Status, 200);
        return TJson::Parse(answer.Body, nullptr).value_or(TJson());
    };
    EXPECT_EQ(rulesNow(), TJson::Array());
    const std::string list = R"([{"pattern": "cdn.example.com", "action": "block"},
                                 {"pattern": "*.Example.com:443", "action": "Regular 3G"},
                                 {"pattern": "[::1]", "action": "64KB"}])";
    const THttpAnswer put = Call("PUT", "/rules", list);
    ASSERT_EQ(put.Status, 200) << put.Body;
    // The list comes back as it was sent, including the capital letter in the pattern and the
    // action by its name rather than as a rate.
    EXPECT_EQ(TJson::Parse(put.Body, nullptr), TJson::Parse(list, nullptr));
    EXPECT_EQ(rulesNow(), TJson::Parse(list, nullptr));
    const std::vector<THostRule> rules = Mapping_.HostRules().Rules();
    ASSERT_EQ(rules.size(), 3U);
    EXPECT_EQ(rules[0].Kind, TRuleAction::Block);
    EXPECT_EQ(rules[1].Text(), "*.Example.com:443=Regular 3G");
    EXPECT_EQ(rules[1].DownBytesPerSecond, 96000);
    EXPECT_EQ(rules[2].DownBytesPerSecond, 64 * 1024);
    // The name differs from the pattern in case and still matches. The port has to be 443 as the
    // pattern says, and the first rule is passed over since it names another host.
    const auto match = Mapping_.HostRules().Match("www.example.com", 443);
    ASSERT_NE(match, nullptr);
    EXPECT_EQ(match->Rule.Action, "Regular 3G");

    const TJson before = rulesNow();
    struct TCase {
        const char* Body;
        const char* Says;
    };
    const char* shape = R"(the body must be a JSON list of {"pattern": ..., "action": ...})";
    // An extra key such as "port" is refused like a missing one. In the last row the first rule is
    // valid, so storing rules one by one would leave it behind and fail the checks after the loop.
    const TCase cases[] = {
        {R"({"pattern": "a.com", "action": "full"})", shape},
        {R"([{"pattern": "a.com"}])", shape},
        {R"([{"pattern": "a.com", "action": 1}])", shape},
        {R"([{"pattern": "a.com", "action": "full", "port": 443}])", shape},
        {R"(["a.com=full"])", shape},
        {R"([{"pattern": "a.com", "action": "fast"}])", R"(rule "a.com=fast": unknown action "fast")"},
        // One bad rule refuses the whole list.
        {R"([{"pattern": "a.com", "action": "full"}, {"pattern": "*.", "action": "full"}])",
         R"(rule "*.=full": not a host pattern: "*.")"},
    };
    for (const TCase& c : cases) {
        const THttpAnswer answer = Call("PUT", "/rules", c.Body);
        EXPECT_EQ(answer.Status, 400) << c.Body;
        EXPECT_TRUE(answer.Error().starts_with(c.Says)) << answer.Error();
    }
    EXPECT_EQ(rulesNow(), before);
    // Checks the stored rules besides the JSON, so parsed parts such as the kind and the rate are
    // compared too.
    EXPECT_EQ(Mapping_.HostRules().Rules(), rules);

    EXPECT_EQ(Call("PUT", "/rules", "[]").Status, 200);
    EXPECT_TRUE(Mapping_.HostRules().Rules().empty());
    EXPECT_EQ(Mapping_.HostRules().Match("cdn.example.com", 443), nullptr);
}

TEST_F(TControlApiTest, MappedNamesAreReplacedAllAtOnceAndRefusedWhole)
{
    const std::string list = R"([{"pattern": "shop.example.test", "address": "127.0.0.2"},
                                 {"pattern": "*.example.test:8080", "address": "[::1]"}])";
    const THttpAnswer put = Call("PUT", "/map", list);
    ASSERT_EQ(put.Status, 200) << put.Body;
    // The address is stored without the brackets it was sent with: "[::1]" becomes "::1". That is
    // why the answer is compared with this list and not with the one sent.
    const TJson stored = TJson::Parse(R"([{"pattern": "shop.example.test", "address": "127.0.0.2"},
                                          {"pattern": "*.example.test:8080", "address": "::1"}])",
                                      nullptr)
                             .value_or(TJson());
    EXPECT_EQ(TJson::Parse(put.Body, nullptr), stored);
    EXPECT_EQ(TJson::Parse(Call("GET", "/map").Body, nullptr), stored);
    EXPECT_EQ(Mapping_.NameMap().Lookup("api.example.test", 8080), "::1");

    const char* shape = R"(the body must be a JSON list of {"pattern": ..., "address": ...})";
    // The fourth row pairs a valid entry with one whose address is a host name. Only literal
    // addresses are accepted, and the valid entry must not be kept either.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"pattern": "a.test", "address": "127.0.0.1"})", shape},
        {R"([{"pattern": "a.test"}])", shape},
        {R"([{"pattern": "a.test", "address": 1}])", shape},
        {R"([{"pattern": "a.test", "address": "127.0.0.1"}, {"pattern": "b.test", "address": "b.example"}])",
         R"(mapping "b.test=b.example": not an IPv4 or IPv6 address: "b.example")"},
        {R"([{"pattern": "a..test", "address": "127.0.0.1"}])", R"(mapping "a..test=127.0.0.1": not a host pattern)"},
    };
    for (const auto& [body, says] : refused) {
        const THttpAnswer answer = Call("PUT", "/map", body);
        EXPECT_EQ(answer.Status, 400) << body;
        EXPECT_TRUE(answer.Error().starts_with(says)) << answer.Error();
    }
    EXPECT_EQ(TJson::Parse(Call("GET", "/map").Body, nullptr), stored);
    EXPECT_EQ(Call("PUT", "/map", "[]").Status, 200);
    EXPECT_EQ(Mapping_.NameMap().Lookup("shop.example.test", 80), std::nullopt);
}

TEST_F(TControlApiTest, ResetPutsBackTheLineTheRelayStartedWith)
{
    TEngineSettings settings;
    settings.BytesPerSecond = 7000;
    settings.Conditions.LatencyMs = 40;
    settings.Conditions.ConnectTimeoutMs = 5000;
    StartProxy(settings);
    const TJson start = Line();
    // Moves fields of several kinds away from the start, the connect time-out among them, so a
    // reset that covered only the profile's figures would be noticed.
    Put(R"({"profile": "GPRS", "offline": true, "limit_bytes": 10, "jitter_ms": 5, "single_line": true,
            "connect_timeout_ms": 900})");
    const THttpAnswer reset = Call("POST", "/line/reset", "{}");
    ASSERT_EQ(reset.Status, 200) << reset.Body;
    EXPECT_EQ(TJson::Parse(reset.Body, nullptr), start);
    EXPECT_EQ(Line(), start);
    EXPECT_EQ(Mapping_.LiveLine().Figures(), Mapping_.StartLine());
    // The line above would also hold if both sides were wrong in the same way; the figure given to
    // StartProxy rules that out.
    EXPECT_EQ(Mapping_.LiveLine().Figures().BytesPerSecond, 7000);
    EXPECT_EQ(Call("GET", "/line/reset").Status, 405);
}

TEST_F(TControlApiTest, UnknownPathsAndMethodsAreRefused)
{
    struct TCase {
        const char* Method;
        const char* Path;
        int Status;
        const char* Allow;
    };
    // A path that does not exist gives 404 and no Allow header to check; a known path with the
    // wrong method gives 405 and names the methods it takes. An id that is not a number is an
    // unknown path, but "/connections/reset" is a route of its own and so answers 405.
    const TCase cases[] = {
        {"GET", "/nothing", 404, nullptr},
        {"DELETE", "/connections/abc", 404, nullptr},
        {"POST", "/stats", 405, "GET"},
        {"DELETE", "/line", 405, "GET, PUT"},
        {"GET", "/connections/reset", 405, "POST"},
        {"PUT", "/connections", 405, "GET"},
        {"POST", "/rules", 405, "GET, PUT"},
        {"PUT", "/", 405, "GET"},
    };
    for (const TCase& c : cases) {
        const THttpAnswer answer = Call(c.Method, c.Path);
        EXPECT_EQ(answer.Status, c.Status) << c.Method << ' ' << c.Path;
        EXPECT_FALSE(answer.Error().empty());
        if (c.Allow != nullptr) {
            EXPECT_TRUE(answer.HasHeader(std::string("Allow: ") + c.Allow)) << answer.Head;
        }
    }
}

} // namespace
