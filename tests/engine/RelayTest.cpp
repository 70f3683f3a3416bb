/*
 * Drives the mapping relay over loopback sockets and checks the bytes, chunk sizes, connection
 * ends and activation state that come out. Most cases start a target first, because the relay
 * needs its port, then activate the relay through the fixture and connect clients to the port it
 * returns. Workers run on their own threads, so a case that looks at handlers or worker counts
 * first completes an exchange or polls until they exist. The stop cases put workers into long
 * waits and measure how long deactivation takes against a generous bound. The last case builds its
 * relay by hand inside a child process, because a process exit is the expected outcome.
 */
#include "engine/relay/IdMappedPortThread.h"
#include "engine/relay/MyDebugger.h"
#include "support/Bytes.h"
#include "support/RelayFixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

using namespace engine;
using namespace testsupport;

// Four clients each send 3 MiB of differently seeded bytes at the same time, so data that crossed
// from one connection to another would change a digest.
TEST_F(TRelayFixture, ManyClientsAreRelayedByteExactBothWays)
{
    TTestServer target(Echo);
    const int port = Start(target.Port());
    constexpr std::size_t Size = 3 << 20;
    std::vector<std::thread> clients;
    // Both vectors get their full size before the threads start: each thread then writes only its
    // own element, and nothing reallocates under the others.
    std::vector<std::string> sent(4), received(4);
    for (unsigned i = 0; i < 4; ++i) {
        clients.emplace_back([&, i] {
            sent[i] = RandomBytes(Size, i + 1);
            TSocket client = ConnectTo(port);
            // Sending needs its own thread. The target echoes while data is still coming in, so a
            // client that sent all 3 MiB before reading could fill the buffers both ways and block
            // for good.
            std::thread writer([&] { SendAll(client, sent[i]); });
            received[i] = ReceiveExactly(client, Size);
            writer.join();
        });
    }
    for (std::thread& c : clients)
        c.join();
    // Digests are compared instead of the strings, so a mismatch does not print megabytes of
    // random data.
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(Fnv1aDigest(received[i]), Fnv1aDigest(sent[i])) << "client " << i;
    EXPECT_EQ(target.Accepted(), 4);
}

TEST_F(TRelayFixture, ChunkSizeFollowsTheLineSpeed)
{
    TTestServer target(Echo);
    // Pairs of line speed and expected chunk: one second's worth of bytes, capped at 32768. So 9
    // gives 9, 16000 gives 16000, 13107200 is cut to 32768, and 0, which sets no rate, takes the
    // cap as well.
    const std::pair<int, int> cases[] = {{9, 9}, {16000, 16000}, {32768, 32768}, {13107200, 32768}, {0, 32768}};
    for (const auto& [speed, chunk] : cases) {
        SCOPED_TRACE(speed);
        TEngineSettings settings;
        settings.BytesPerSecond = speed;
        const int port = Start(target.Port(), settings);
        {
            TSocket client = ConnectTo(port);
            // The echoed exchange shows that the worker has its outbound connection before the
            // handler's pointers are followed below.
            RoundTrip(client);
            // The lock lives only in this inner block. It has to be released before Stop, since
            // deactivation takes the handlers out of the same registry.
            auto registry = Mapping_.HandlerRegistry().Lock();
            ASSERT_EQ(registry.Items().size(), 1u);
            TMyDebugger* handler = registry.Items().front();
            EXPECT_EQ(handler->BytesPerSecond, speed);
            EXPECT_EQ(handler->PeerThread->Connection().RecvChunkSize, chunk);
            EXPECT_EQ(handler->PeerThread->OutboundClient()->RecvChunkSize, chunk);
            EXPECT_EQ(handler->MappedTarget, "127.0.0.1:" + std::to_string(target.Port()));
        }
        EXPECT_FALSE(Stop().Active);
    }
}

TEST_F(TRelayFixture, RefusedTargetClosesTheClientAndTheRelayStaysActive)
{
    const TRefusingPort refusing;
    const int port = Start(refusing.Port());
    // The second client is the real check: it can be accepted and closed in its turn only if the
    // first refusal left the listener running.
    for (int i = 0; i < 2; ++i) {
        TSocket client = ConnectTo(port);
        EXPECT_EQ(ReceiveUntilClose(client), "");
    }
    EXPECT_TRUE(Mapping_.Relay().Active());
}

TEST_F(TRelayFixture, AHalfCloseReachesTheTargetAndTheAnswerStillArrives)
{
    std::promise<std::string> targetGot;
    // ReceiveUntilClose returns here only once the client's end of stream has come through the
    // relay. The answer is therefore sent after the half-close and needs the other direction to be
    // still open.
    TTestServer target([&](TSocket& socket) {
        targetGot.set_value(ReceiveUntilClose(socket));
        SendAll(socket, "answer");
    });
    const int port = Start(target.Port());
    TSocket client = ConnectTo(port);
    SendAll(client, "hello");
    ::shutdown(client.Fd(), SHUT_WR);
    // Waits for the target's thread; if the relay swallowed the half-close, the future would never
    // become ready.
    EXPECT_EQ(targetGot.get_future().get(), "hello");
    EXPECT_EQ(ReceiveUntilClose(client), "answer");
}

TEST_F(TRelayFixture, DeactivationDisconnectsClientsAndEndsEveryWorker)
{
    TTestServer target(Echo);
    const int port = Start(target.Port());
    std::vector<TSocket> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(ConnectTo(port));
        // A completed exchange per client means that its worker is running, which makes the exact
        // count of 3 below reliable.
        RoundTrip(clients.back());
    }
    EXPECT_EQ(Mapping_.Relay().Workers().Count(), 3u);
    const TActivationResult result = Stop();
    EXPECT_FALSE(result.Active);
    EXPECT_EQ(result.Error, "");
    EXPECT_EQ(Mapping_.Relay().Workers().Count(), 0u);
    EXPECT_TRUE(Mapping_.HandlerRegistry().Lock().Items().empty());
    for (const TSocket& client : clients)
        EXPECT_EQ(ReceiveUntilClose(client), "");
}

TEST_F(TRelayFixture, PortInUseFailsWithItsMessageAndStaysInactive)
{
    // The system picks a free port, and this socket keeps it bound until the end of the scope, so
    // the activation is certain to collide with it.
    TSocket taken = TSocket::Listen(0, 1);
    TActivationRequest request;
    request.WantActive = true;
    request.ListenPort = taken.LocalPort();
    const TActivationResult result = Mapping_.Activate(request);
    EXPECT_FALSE(result.Active);
    EXPECT_EQ(result.Error, "Could not bind socket. Address and port are already in use.");
}

TEST_F(TRelayFixture, ReactivationListensOnTheNewPort)
{
    TTestServer target(Echo);
    const int first = Start(target.Port());
    EXPECT_FALSE(Stop().Active);
    const int second = Start(target.Port());
    ASSERT_GT(second, 0);
    TSocket client = ConnectTo(second);
    RoundTrip(client);
    // The system may hand out the released number again; only another one must be closed.
    if (second != first) {
        EXPECT_THROW(ConnectTo(first), ESocketError);
    }
}

// The control server asks whether the relay is active while the window
// switches it: under ThreadSanitizer a plain flag shows as a race here.
TEST_F(TRelayFixture, ActiveStateIsReadFromAnotherThreadWhileItIsSwitched)
{
    TTestServer target(Echo);
    std::atomic<bool> done{false};
    std::atomic<bool> seenActive{false};
    std::thread reader([&] {
        while (!done.load()) {
            if (Mapping_.Relay().Active())
                seenActive.store(true);
            std::this_thread::yield();
        }
    });
    // Two rounds, so that the flag goes on and off more than once while the reader polls it.
    for (int i = 0; i < 2; ++i) {
        seenActive.store(false);
        Start(target.Port());
        EXPECT_TRUE(WaitUntil([&] { return seenActive.load(); }));
        EXPECT_FALSE(Stop().Active);
    }
    // Has to come before the join, as the reader loops until it sees this flag.
    done.store(true);
    reader.join();
    EXPECT_FALSE(Mapping_.Relay().Active());
}

TEST_F(TRelayFixture, ThrottledDownloadTakesAtLeastItsLineTime)
{
    const std::string payload = RandomBytes(60000, 7);
    TTestServer target([&](TSocket& socket) {
        SendAll(socket, payload);
        // Keeps the target's side open after the payload, so the client's read ends by byte count
        // and not by a close.
        ReceiveUntilClose(socket);
    });
    TEngineSettings settings;
    settings.BytesPerSecond = 40000;
    const int port = Start(target.Port(), settings);
    TSocket client = ConnectTo(port);
    // The target may start sending as soon as the relay connects, slightly before this reading.
    // The limit of 1400 ms for 60000 / 40000 = 1.5 s of line time leaves room for that.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Fnv1aDigest(ReceiveExactly(client, payload.size())), Fnv1aDigest(payload));
    // 1.5 s of line time: each chunk is held for its time before it is passed on.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
}

TEST_F(TRelayFixture, HostWithAProtocolIsRefusedAndChangesNothing)
{
    for (const char* host : {"http://example.com", "HTTPS://x", "ftp://a:21", "abc://"}) {
        TActivationRequest request;
        request.WantActive = true;
        request.MappedHost = host;
        request.Settings.BytesPerSecond = 123;
        const TActivationResult result = Mapping_.Activate(request);
        EXPECT_TRUE(result.HostRefused) << host;
        EXPECT_FALSE(result.Active);
        // The request asked for 123; the 0 shows that a refused activation does not apply its
        // settings either.
        EXPECT_EQ(Mapping_.Settings().BytesPerSecond, 0);
    }
    EXPECT_FALSE(TPortMapping::HasProtocol("127.0.0.1"));
    // A colon and a slash are not enough to count as a protocol when they do not form "://".
    EXPECT_FALSE(TPortMapping::HasProtocol("example.com:/x"));
}

TEST_F(TRelayFixture, SamePortIsFreeAgainRightAfterServingClients)
{
    TTestServer target(Echo);
    const int port = Start(target.Port());
    {
        TSocket client = ConnectTo(port);
        RoundTrip(client);
        EXPECT_FALSE(Stop().Active); // the relay closes first: its side lingers in TIME_WAIT
    }
    // Asks for the same port by number. Binding it while old connections linger in TIME_WAIT works
    // only if the listener allows address reuse.
    EXPECT_EQ(Start(target.Port(), {}, port), port);
}

namespace {

// How long a deactivation took, and what it said.
struct TTimedStop {
    std::chrono::milliseconds Took;
    TActivationResult Result;
};

} // namespace

// Adds the means to bring a worker into a wait that does not end by itself, and to time the
// deactivation that has to break it.
class TRelayStopTest : public TRelayFixture {
protected:
    // Sends from a non-blocking socket until nothing more leaves for half a
    // second or limit bytes went; the bytes sent.
    static std::size_t PushUntilStuck(const TSocket& socket, std::size_t limit)
    {
        ::fcntl(socket.Fd(), F_SETFL, ::fcntl(socket.Fd(), F_GETFL) | O_NONBLOCK);
        const std::string block(64 * 1024, 'p');
        std::size_t sent = 0;
        while (sent < limit) {
            // A send may take only part of the block, so the returned count is added. The limit is
            // checked before each send, so the total can pass it by less than one block.
            const int k = socket.Send(block.data(), static_cast<int>(block.size()));
            if (k > 0)
                sent += static_cast<std::size_t>(k);
            else if (errno != EAGAIN || !Writable(socket, 500))
                break;
        }
        return sent;
    }
    // False when the timeout runs out. On a socket that is still connecting, true means only that
    // the attempt has ended, since a refused connection also polls as writable.
    static bool Writable(const TSocket& socket, int timeoutMs)
    {
        pollfd p{socket.Fd(), POLLOUT, 0};
        return ::poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLOUT) != 0;
    }
    static TSocket ConnectNonBlocking(int port)
    {
        TSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        // Non-blocking: the connection completes, or is refused, later.
        static_cast<void>(::connect(socket.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address));
        return socket;
    }

    TTimedStop TimedStop()
    {
        const auto start = std::chrono::steady_clock::now();
        TActivationResult result = Stop();
        return {std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start),
                std::move(result)};
    }
    // A hang guard: deactivation ends every worker within a second, and a worker that waits for the line
    // or for a stuck peer takes far longer than this (a minute, thirty seconds or for ever).
    static constexpr std::chrono::milliseconds Bound{10000};
};

TEST_F(TRelayStopTest, WorkerPushingIntoATargetThatNeverReadsEndsAtOnce)
{
    std::promise<void> release;
    // The handler holds its own copy of the shared future, so it can wait without touching the
    // promise.
    std::shared_future<void> released = release.get_future().share();
    TTestServer stuck([released](TSocket&) { released.wait(); });
    const int port = Start(stuck.Port());
    TSocket client = ConnectTo(port);
    // Push until nothing more goes for a while: then the worker sits in a
    // send to the target that will never complete.
    EXPECT_GT(PushUntilStuck(client, 10 << 20), std::size_t{1} << 20);
    const TTimedStop stop = TimedStop();
    EXPECT_EQ(stop.Result.Error, "");
    EXPECT_FALSE(stop.Result.Active);
    EXPECT_LT(stop.Took, Bound);
    // Lets the target's handler return before the server goes out of scope; it would otherwise
    // wait for ever.
    release.set_value();
}

TEST_F(TRelayStopTest, WorkerWaitingForTheTargetToAcceptEndsAtOnce)
{
    // A target whose backlog is full drops the handshake, so the worker's
    // connect waits for the system's retries, a minute and more.
    TSocket target = TSocket::Listen(0, 1);
    std::vector<TSocket> queued;
    // Opens connections until one does not complete within 300 ms, which means the backlog is
    // full. They stay in the vector so that the queue remains full while the relay tries to
    // connect.
    while (queued.size() < 16) {
        queued.push_back(ConnectNonBlocking(target.LocalPort()));
        if (!Writable(queued.back(), 300))
            break;
    }
    ASSERT_LT(queued.size(), 16u) << "the target's backlog never filled";
    const int port = Start(target.LocalPort());
    TSocket client = ConnectTo(port);
    // The handler exists now, though its connect cannot complete. Stopping earlier might find no
    // worker to end.
    ASSERT_TRUE(WaitUntil([&] { return Handlers() == 1; }));
    const TTimedStop stop = TimedStop();
    EXPECT_EQ(stop.Result.Error, "");
    EXPECT_LT(stop.Took, Bound);
    EXPECT_EQ(ReceiveUntilClose(client), "");
}

TEST_F(TRelayStopTest, ManyClientsOnASlowSharedLineEndAtOnce)
{
    // Each chunk holds the line for a second; a worker that waited for the
    // line on its way out would add that second for every client.
    constexpr int Clients = 30;
    TTestServer source([](TSocket& socket) {
        try {
            // 1 MiB at 9 bytes/s would take more than a day, so the line is still busy when the
            // stop comes. The send fails once the relay closes, and the exception must not leave
            // the handler.
            SendAll(socket, std::string(1 << 20, 's'));
        } catch (const std::runtime_error&) {
            // The relay went away.
        }
    });
    TEngineSettings settings;
    settings.BytesPerSecond = 9; // "Serial (75bps)"
    settings.SimulateOnLine = true;
    const int port = Start(source.Port(), settings);
    std::vector<TSocket> clients;
    for (int i = 0; i < Clients; ++i)
        clients.push_back(ConnectTo(port));
    // Needs both counts: a handler for each client and a connection accepted at the source, so
    // that all thirty workers have reached their target.
    ASSERT_TRUE(WaitUntil([&] { return Handlers() == Clients && source.Accepted() == Clients; }));
    const TTimedStop stop = TimedStop();
    EXPECT_EQ(stop.Result.Error, "");
    // Thirty workers that each waited out one second of the line in turn would need about 30 s,
    // well past the 10 s bound.
    EXPECT_LT(stop.Took, Bound);
    EXPECT_EQ(Mapping_.Relay().Workers().Count(), 0u);
}

TEST(RelayDeathTest, WorkerThatOutlivesTheTimeoutEndsTheProcessRatherThanHangingIt)
{
    // In this style the child runs the test binary afresh instead of continuing from a fork of a
    // process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Passes only if the child exits with code 1 and its stderr contains the message. The abort in
    // the block ends the child by a signal, so a worker that never started cannot be mistaken for
    // success.
    EXPECT_EXIT(
        {
            TTestServer target(Echo);
            std::promise<void> never;
            const std::shared_future<void> blocked = never.get_future().share();
            TLiveLine live;
            TSharedLine line;
            TLineBudget up;
            TLiveRules rules;
            TIdMappedPortTCP relay({live, line, up, rules});
            relay.DefaultPort = 0;
            relay.TerminateWaitTime = 300;
            relay.SetMappedTarget("127.0.0.1", target.Port());
            // A connect handler that never returns: nothing can wake it.
            relay.OnConnect = [blocked](TIdMappedPortThread&) { blocked.wait(); };
            relay.SetActive(true);
            TSocket client = ConnectTo(relay.BoundPort());
            if (!WaitUntil([&] { return relay.Workers().Count() != 0; }))
                std::abort();
            try {
                // The only worker is blocked in its connect handler, so this waits out the 300 ms
                // set above and then throws.
                relay.SetActive(false);
            } catch (const std::runtime_error& e) {
                // The death test matches its pattern against the child's stderr, so the
                // exception's text is written there.
                std::fprintf(stderr, "%s\n", e.what());
            }
            // Leaving the block destroys the relay with its worker still running.
        },
        ::testing::ExitedWithCode(1), "Terminate Thread Timeout");
}
