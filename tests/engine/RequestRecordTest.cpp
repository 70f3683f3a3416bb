// The request record through real sockets: plain requests kept alive and
// pipelined across hosts, with phases that add up and match the line; a 502
// by rule, a refused connect and a black hole as entries with their rule; a
// CONNECT tunnel and a mapped connection as one entry each, and a mapping
// that carries HTTP as one per request; the ring's bound; and the HAR
// export against the HAR 1.2 schema.
#include "engine/json/Json.h"
#include "engine/record/HarWriter.h"
#include "support/Bytes.h"
#include "support/ChildProcess.h"
#include "support/Loopback.h"
#include "support/RelayFixture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <fstream>

using namespace engine;
using namespace testsupport;

namespace {

std::int64_t WallUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// "GET /N": an answer of N bytes.
std::string AnswerFor(const std::string& head)
{
    const std::size_t slash = head.find('/');
    const std::size_t size = std::stoul(head.substr(slash + 1));
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(size) +
           "\r\n\r\n" + RandomBytes(size, 3);
}

class TRequestRecordTest : public TRelayFixture {
protected:
    TRequestRecordTest()
        : Server_([](TSocket& socket) {
              for (std::string head = ReceiveHead(socket); !head.empty(); head = ReceiveHead(socket))
                  SendAll(socket, AnswerFor(head));
          }),
          Echo_(Echo)
    {
        Mapping_.Record().SetCapacity(TRequestRecord::DefaultCapacity);
    }

    std::string Get(const std::string& host, std::size_t size) const
    {
        const std::string target = host + ":" + std::to_string(Server_.Port());
        return "GET http://" + target + "/" + std::to_string(size) + "?q=1 HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
    }

    // Once count entries are there and closed.
    std::vector<TRequestEntry> Closed(std::size_t count)
    {
        std::vector<TRequestEntry> entries;
        const bool done = WaitUntil([&] {
            entries = Mapping_.Record().Since(0).Entries;
            return entries.size() >= count &&
                   std::all_of(entries.begin(), entries.end(), [](const TRequestEntry& e) { return !e.Open; });
        });
        std::string listed;
        for (const TRequestEntry& e : entries)
            listed +=
                " [" + e.Url + (e.Open ? " open" : " closed") + " " + std::to_string(e.Status) + " " + e.End + "]";
        EXPECT_TRUE(done) << entries.size() << " entries:" << listed;
        return entries;
    }

    void ExpectValidHar(const std::vector<TRequestEntry>& entries)
    {
        TTempDir dir;
        const auto file = dir / "record.har";
        std::ofstream(file) << HarJson(entries, "1.0.2.11");
        const TRunResult result = RunProgram(TARDIGO_PYTHON3_PROGRAM,
                                             {std::string(TARDIGO_FIXTURES_DIR) + "/har/validate.py", file.string()});
        EXPECT_EQ(result.Code, 0) << result.Out << result.Err;
    }

    static void ExpectPhasesAddUp(const TRequestEntry& e)
    {
        const TEntryTimings& t = e.Timings;
        for (const std::int64_t phase : {t.Send, t.Wait, t.Receive})
            EXPECT_GE(phase, 0);
        std::int64_t sum = 0;
        for (const std::int64_t phase : {t.Blocked, t.Dns, t.Connect, t.Send, t.Wait, t.Receive})
            sum += std::max<std::int64_t>(phase, 0);
        EXPECT_EQ(sum, e.TimeUs());
    }

    TTestServer Server_;
    TTestServer Echo_;
};

TEST_F(TRequestRecordTest, KeptAliveAndPipelinedRequestsAcrossHostsAreEntriesTimedAsTheClientSawThem)
{
    constexpr std::int32_t Rate = 200 * 1000;
    constexpr std::int64_t RoundTripUs = 100 * 1000;
    TEngineSettings settings;
    settings.BytesPerSecond = Rate;
    settings.Conditions.LatencyMs = 100;
    const int port = StartProxy(settings);

    TSocket client = ConnectTo(port);
    GuardTransfers(client);
    const std::int64_t sent = WallUs();
    // Two pipelined requests to one host, then one to another over the same connection.
    SendAll(client, Get("127.0.0.2", 20000) + Get("127.0.0.2", 30000));
    const std::string first = AnswerFor("/20000");
    const std::string second = AnswerFor("/30000");
    ASSERT_EQ(ReceiveExactly(client, first.size() + second.size()), first + second);
    SendAll(client, Get("127.0.0.3", 10000));
    const std::string third = AnswerFor("/10000");
    ASSERT_EQ(ReceiveExactly(client, third.size()), third);
    const std::int64_t received = WallUs();
    client.Shutdown();

    const std::vector<TRequestEntry> entries = Closed(3);
    ASSERT_EQ(entries.size(), 3U);
    const std::size_t sizes[] = {20000, 30000, 10000};
    const std::string hosts[] = {"127.0.0.2", "127.0.0.2", "127.0.0.3"};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const TRequestEntry& e = entries[i];
        EXPECT_EQ(e.Kind, TEntryKind::Request);
        EXPECT_EQ(e.Method, "GET");
        EXPECT_EQ(e.Url, "http://" + hosts[i] + ":" + std::to_string(Server_.Port()) + "/" + std::to_string(sizes[i]) +
                             "?q=1");
        EXPECT_EQ(e.Host, hosts[i]);
        EXPECT_EQ(e.Path, "/" + std::to_string(sizes[i]) + "?q=1");
        EXPECT_EQ(e.HttpVersion, "HTTP/1.1");
        EXPECT_EQ(e.Status, 200);
        EXPECT_EQ(e.StatusText, "OK");
        EXPECT_EQ(e.MimeType, "application/octet-stream");
        EXPECT_EQ(e.RequestHeadSize, static_cast<std::int64_t>(Get(hosts[i], sizes[i]).size()));
        EXPECT_EQ(e.RequestBodySize, 0);
        EXPECT_EQ(e.ResponseBodySize, static_cast<std::int64_t>(sizes[i]));
        EXPECT_EQ(e.ResponseHeadSize,
                  static_cast<std::int64_t>(AnswerFor("/" + std::to_string(sizes[i])).size() - sizes[i]));
        EXPECT_EQ(e.End, "");
        EXPECT_EQ(e.Line.LatencyMs, 100);
        ExpectPhasesAddUp(e);
        // Inside what the client itself saw, from before its send to after its last byte. The entry's
        // start is the wall clock's, taken once per connection beside the steady clock its phases are
        // measured on: the two readings may sit microseconds apart, so a millisecond is allowed. Its end
        // is noted once the relay has written the last byte, which the client may read before that: on a
        // busy machine the relay's thread can wait its turn for a while, so a second is allowed there.
        constexpr std::int64_t Clocks = 1000;
        constexpr std::int64_t Turn = 1'000'000;
        EXPECT_GE(e.StartedUs, sent - Clocks);
        EXPECT_LE(e.StartedUs + e.TimeUs(), received + Turn);
        // The answer crossed the line: its last byte no sooner than its line time after the request (less a
        // piece, a packet, for the first byte). Not the receive phase alone: a first byte that a busy machine
        // sent late shortens it, as the rest still leaves on time.
        EXPECT_GE(e.TimeUs(), static_cast<std::int64_t>(sizes[i] - 1500) * 1000000 / Rate);
    }
    // A new connection costs a round trip; the kept-alive one none; and each
    // request and its answer together cross it once more.
    EXPECT_GE(entries[0].Timings.Connect, RoundTripUs);
    EXPECT_EQ(entries[1].Timings.Connect, -1);
    EXPECT_EQ(entries[1].Timings.Dns, -1);
    EXPECT_GE(entries[2].Timings.Connect, RoundTripUs);
    EXPECT_GE(entries[2].Timings.Dns, 0);
    EXPECT_GE(entries[0].Timings.Send + entries[0].Timings.Wait, RoundTripUs);
    // Answers come in order: the second's first byte once the first's last has gone.
    EXPECT_GE(entries[1].StartedUs + entries[1].TimeUs() - entries[1].Timings.Receive,
              entries[0].StartedUs + entries[0].TimeUs());
    EXPECT_EQ(entries[0].Connection, entries[2].Connection);
    ExpectValidHar(entries);
    Stop();
}

TEST_F(TRequestRecordTest, CurlsRequestsToTwoHostsOverItsKeptProxyConnectionAreTwoEntries)
{
    const int port = StartProxy();
    const std::string first = "http://127.0.0.2:" + std::to_string(Server_.Port()) + "/700?q=1";
    const std::string second = "http://127.0.0.3:" + std::to_string(Server_.Port()) + "/900";
    const TRunResult curl =
        RunProgram(TARDIGO_CURL_PROGRAM, {"-s", "-o", "/dev/null", "-o", "/dev/null", "--noproxy", "", "-x",
                                          "http://127.0.0.1:" + std::to_string(port), first, second});
    ASSERT_EQ(curl.Code, 0) << curl.Err;
    const std::vector<TRequestEntry> entries = Closed(2);
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].Url, first);
    EXPECT_EQ(entries[1].Url, second);
    EXPECT_EQ(entries[0].ResponseBodySize, 700);
    EXPECT_EQ(entries[1].ResponseBodySize, 900);
    EXPECT_EQ(entries[0].Connection, entries[1].Connection);
    EXPECT_GE(entries[1].Timings.Connect, 0); // a new host: a new target connection
    ExpectValidHar(entries);
    Stop();
}

TEST_F(TRequestRecordTest, BlockedRefusedAndBlackHoledRequestsAreEntriesWithTheirRule)
{
    std::vector<THostRule> rules;
    for (const char* text : {"127.0.0.2=block", "127.0.0.4=blackhole"})
        rules.push_back(*ParseHostRule(text, nullptr));
    Mapping_.HostRules().Set(rules);
    const int port = StartProxy();
    const TRefusingPort refusing;

    for (const std::string& request :
         {Get("127.0.0.2", 10), "GET http://127.0.0.1:" + std::to_string(refusing.Port()) + "/ HTTP/1.1\r\n\r\n"}) {
        TSocket client = ConnectTo(port);
        GuardTransfers(client);
        SendAll(client, request);
        EXPECT_TRUE(ReceiveUntilClose(client).starts_with("HTTP/1.1 502 Bad Gateway\r\n"));
    }
    TSocket swallowed = ConnectTo(port);
    SendAll(swallowed, Get("127.0.0.4", 10));
    std::vector<TRequestEntry> entries;
    ASSERT_TRUE(WaitUntil([&] {
        entries = Mapping_.Record().Since(0).Entries;
        return entries.size() == 3;
    }));
    // The black hole's entry stays open until its client gives up.
    EXPECT_TRUE(entries[2].Open);
    EXPECT_EQ(entries[2].Rule, "127.0.0.4=blackhole");
    EXPECT_EQ(entries[2].Status, 0);
    swallowed.Close();

    entries = Closed(3);
    ASSERT_EQ(entries.size(), 3U);
    EXPECT_EQ(entries[0].Status, 502);
    EXPECT_EQ(entries[0].Rule, "127.0.0.2=block");
    EXPECT_EQ(entries[0].Timings.Connect, -1);
    EXPECT_EQ(entries[1].Status, 502);
    EXPECT_EQ(entries[1].Rule, "");
    EXPECT_NE(entries[1].Error.find("refused"), std::string::npos) << entries[1].Error;
    EXPECT_GE(entries[1].Timings.Connect, 0);
    EXPECT_EQ(entries[2].End, "gave up");
    EXPECT_EQ(entries[2].Status, 0);
    for (const TRequestEntry& e : entries)
        ExpectPhasesAddUp(e);
    ExpectValidHar(entries);
    Stop();
}

TEST_F(TRequestRecordTest, ATunnelAndAMappedConnectionAreOneEntryEachWithTheirBytesAndTheirEnd)
{
    const std::string data = RandomBytes(5000, 9);
    const int proxy = StartProxy();
    {
        TSocket client = ConnectTo(proxy);
        GuardTransfers(client);
        SendAll(client, "CONNECT 127.0.0.2:" + std::to_string(Echo_.Port()) + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(ReceiveHead(client), "HTTP/1.1 200 Connection established\r\n\r\n");
        SendAll(client, data);
        EXPECT_EQ(ReceiveExactly(client, data.size()), data);
        client.Shutdown();
        EXPECT_EQ(ReceiveUntilClose(client), "");
    }
    std::vector<TRequestEntry> entries = Closed(1);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].Kind, TEntryKind::Tunnel);
    EXPECT_EQ(entries[0].Method, "CONNECT");
    EXPECT_EQ(entries[0].Url, "127.0.0.2:" + std::to_string(Echo_.Port()));
    EXPECT_EQ(entries[0].Status, 200);
    EXPECT_EQ(entries[0].BytesUp, 5000);
    EXPECT_EQ(entries[0].BytesDown, 5000);
    EXPECT_EQ(entries[0].End, "fin");
    ExpectPhasesAddUp(entries[0]);
    Stop();

    Mapping_.Record().Clear();
    const int mapping = Start(Echo_.Port());
    {
        TSocket client = ConnectTo(mapping);
        GuardTransfers(client);
        SendAll(client, data);
        EXPECT_EQ(ReceiveExactly(client, data.size()), data);
        client.Shutdown();
        EXPECT_EQ(ReceiveUntilClose(client), "");
    }
    const std::vector<TRequestEntry> mapped = Closed(1);
    ASSERT_EQ(mapped.size(), 1U);
    EXPECT_EQ(mapped[0].Kind, TEntryKind::Connection);
    EXPECT_EQ(mapped[0].Url, "127.0.0.1:" + std::to_string(Echo_.Port()));
    EXPECT_EQ(mapped[0].BytesUp, 5000);
    EXPECT_EQ(mapped[0].BytesDown, 5000);
    EXPECT_EQ(mapped[0].End, "fin");
    EXPECT_GE(mapped[0].Timings.Connect, 0);
    ExpectPhasesAddUp(mapped[0]);
    entries.push_back(mapped[0]);
    ExpectValidHar(entries);
    Stop();
}

TEST_F(TRequestRecordTest, AMappingThatCarriesHttpInTheClearGetsAnEntryPerRequest)
{
    TEngineSettings settings;
    settings.Conditions.LatencyMs = 60;
    const int port = Start(Server_.Port(), settings);
    const std::string host = "127.0.0.1:" + std::to_string(Server_.Port());
    const auto get = [&](std::size_t size) {
        return "GET /" + std::to_string(size) + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    };
    {
        TSocket client = ConnectTo(port);
        GuardTransfers(client);
        SendAll(client, get(3000) + get(4000));
        const std::string answers = AnswerFor("/3000") + AnswerFor("/4000");
        EXPECT_EQ(ReceiveExactly(client, answers.size()), answers);
        client.Shutdown();
    }
    const std::vector<TRequestEntry> entries = Closed(2);
    ASSERT_EQ(entries.size(), 2U);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].Kind, TEntryKind::Request);
        EXPECT_EQ(entries[i].Url, "http://" + host + (i == 0 ? "/3000" : "/4000"));
        EXPECT_EQ(entries[i].Status, 200);
        EXPECT_EQ(entries[i].ResponseBodySize, i == 0 ? 3000 : 4000);
        EXPECT_EQ(entries[i].RequestHeadSize, static_cast<std::int64_t>(get(i == 0 ? 3000 : 4000).size()));
        ExpectPhasesAddUp(entries[i]);
    }
    // The first request began with the connection and paid its round trip; both crossed the line.
    EXPECT_GE(entries[0].Timings.Connect, 60000);
    EXPECT_EQ(entries[1].Timings.Connect, -1);
    EXPECT_GE(entries[0].Timings.Send + entries[0].Timings.Wait, 60000);
    ExpectValidHar(entries);
    Stop();
}

TEST(TRequestRecord, KeepsTheLastEntriesCountsTheDroppedAndServesChangesSinceARevision)
{
    TRequestRecord record(3);
    std::vector<TRequestEntry> opened(5);
    for (TRequestEntry& e : opened)
        record.Open(e);
    TRequestRecord::TChanges all = record.Since(0);
    ASSERT_EQ(all.Entries.size(), 3U);
    EXPECT_EQ(all.Entries.front().Id, 3U);
    EXPECT_EQ(all.Entries.back().Id, 5U);
    EXPECT_EQ(all.Dropped, 2U);

    // A dropped entry stays away; a kept one comes again as a change.
    opened[0].Status = 200;
    record.Put(opened[0]);
    opened[3].Status = 404;
    record.Put(opened[3]);
    const TRequestRecord::TChanges changed = record.Since(all.Revision);
    ASSERT_EQ(changed.Entries.size(), 1U);
    EXPECT_EQ(changed.Entries[0].Id, 4U);
    EXPECT_EQ(changed.Entries[0].Status, 404);
    EXPECT_FALSE(changed.Cleared);

    record.SetCapacity(1);
    EXPECT_EQ(record.Since(0).Entries.size(), 1U);
    EXPECT_EQ(record.Since(0).Dropped, 4U);
    record.Clear();
    const TRequestRecord::TChanges cleared = record.Since(changed.Revision);
    EXPECT_TRUE(cleared.Cleared);
    EXPECT_TRUE(cleared.Entries.empty());
    EXPECT_EQ(cleared.Dropped, 0U);
    TRequestEntry next;
    record.Open(next);
    EXPECT_EQ(next.Id, 6U);

    TRequestRecord off;
    EXPECT_FALSE(off.On());
}

// A client's bytes are not always UTF-8: the export stays JSON that any
// reader takes, with U+FFFD where a byte was not text.
TEST(THarWriter, BytesThatAreNotTextLeaveTheHarValid)
{
    TRequestEntry e;
    e.Kind = TEntryKind::Request;
    e.Method = "GET";
    e.Host = "a";
    e.Path = "/\xff\xfe?\x01";
    e.Url = "http://a" + e.Path;
    e.HttpVersion = "HTTP/1.1";
    std::string error;
    const std::optional<TJson> har = TJson::Parse(HarJson({e}, "1.0.2.11"), &error);
    ASSERT_TRUE(har) << error;
    const TJson& request = *har->Find("log")->Find("entries")->Items().at(0).Find("request");
    EXPECT_EQ(*request.Find("url")->AsString(), "http://a/\xEF\xBF\xBD\xEF\xBF\xBD?\x01");
}

} // namespace
