#include "engine/relay/MyDebugger.h"
#include "support/FakeClock.h"
#include "support/Loopback.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace engine;
using testsupport::ConnectTo;
using testsupport::SendAll;

namespace {

// A throttled handler on one end of a real loopback connection.
struct THandlerOnLoopback {
    explicit THandlerOnLoopback(platform::TClock& clock = platform::SystemClock())
        : Handler(std::make_unique<TMyDebugger>(Registry, Line, clock))
    {
        TSocket listener = TSocket::Listen(0, 1);
        Peer = ConnectTo(listener.LocalPort());
        int error = 0;
        Handler->Open(listener.Accept(error));
    }
    THandlerRegistry Registry;
    TSharedLine Line;
    std::unique_ptr<TMyDebugger> Handler;
    TSocket Peer;
};

// Time that moves only when the test moves it, read by the handler's thread.
class TSharedFakeClock final : public platform::TClock {
public:
    std::int64_t NowMicroseconds() override { return Now.load(); }
    void SleepMicroseconds(std::int64_t us) override
    {
        Sleeps.push_back(us);
        Now += us;
    }

    std::atomic<std::int64_t> Now{5'000'000'000};
    std::vector<std::int64_t> Sleeps; // the handler's thread's; read after it has ended
};

// Whether the thread is waiting in the system for a socket's bytes: its clock was read, so the wait has begun.
bool BlockedInReceive(pid_t thread)
{
    std::ifstream syscall("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    return syscall >> number && number == SYS_recvfrom;
}

struct TDelayCase {
    int BytesPerSecond;
    int Bytes;
    std::int64_t Delay;   // the whole-millisecond delay the statistics see
    std::int64_t SleptUs; // what was slept: the exact line time of the bytes
};

} // namespace

TEST(MyDebuggerTest, ReceiveRoundsExpectedTimeHalfToEvenAndSleepsTheExactLineTime)
{
    const TDelayCase cases[] = {
        {9, 9, 1000, 1000000}, // 9 bytes at 9 B/s: one second
        {9, 5, 556, 555555},   // 555.6 ms rounds up
        {16000, 8, 0, 0},      // 0.5 ms rounds to the even 0; owed, not slept yet
        {16000, 24, 2, 1500},  // 1.5 ms rounds to the even 2
    };
    for (const TDelayCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.BytesPerSecond) + " B/s, " + std::to_string(c.Bytes) + " bytes");
        TFakeClock clock;
        THandlerOnLoopback pair(clock);
        pair.Handler->BytesPerSecond = c.BytesPerSecond;
        SendAll(pair.Peer, std::string(static_cast<std::size_t>(c.Bytes), 'x'));
        char buffer[64];
        ASSERT_EQ(pair.Handler->ReadChunk(buffer, c.Bytes), c.Bytes);
        EXPECT_EQ(pair.Handler->RecvDelay.load(), c.Delay);
        EXPECT_EQ(clock.Slept(), c.SleptUs);
        const auto counters = pair.Handler->CopyCounters();
        EXPECT_EQ(counters.LastRecvTime, c.Delay);
        EXPECT_EQ(counters.LastRecvBytes, c.Bytes);
        EXPECT_EQ(counters.TotalReceived, c.Bytes);
        EXPECT_FALSE(counters.Receiving);
    }
}

TEST(MyDebuggerTest, SendTruncatesExpectedTime)
{
    TFakeClock clock;
    THandlerOnLoopback pair(clock);
    pair.Handler->BytesPerSecond = 9;
    ASSERT_EQ(pair.Handler->WriteChunk("12345", 5), 5);
    EXPECT_EQ(pair.Handler->SendDelay.load(), 555);
    EXPECT_EQ(clock.Slept(), 555555);
    const auto counters = pair.Handler->CopyCounters();
    EXPECT_EQ(counters.LastSendTime, 555);
    EXPECT_EQ(counters.TotalSent, 5);
    EXPECT_EQ(testsupport::ReceiveExactly(pair.Peer, 5), "12345");
}

TEST(MyDebuggerTest, RoundingRemainderIsCarriedSoTheAverageHoldsTheLineSpeed)
{
    // 8 bytes at 16000 B/s expect 0.5 ms each, which rounds to nothing; a
    // thousand of them must still take half a second of line time.
    TFakeClock clock;
    THandlerOnLoopback pair(clock);
    pair.Handler->BytesPerSecond = 16000;
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(pair.Handler->WriteChunk("abcdefgh", 8), 8);
    EXPECT_EQ(pair.Handler->SendDelay.load(), 0);
    EXPECT_NEAR(static_cast<double>(clock.Slept()), 500000.0, 1000.0);
}

TEST(MyDebuggerTest, WithoutSpeedNothingSleepsButCountersAreKept)
{
    for (const int bps : {0, -5}) {
        TFakeClock clock;
        THandlerOnLoopback pair(clock);
        pair.Handler->BytesPerSecond = bps;
        SendAll(pair.Peer, "hello");
        char buffer[16];
        ASSERT_EQ(pair.Handler->ReadChunk(buffer, sizeof buffer), 5);
        ASSERT_EQ(pair.Handler->WriteChunk("abc", 3), 3);
        EXPECT_TRUE(clock.Sleeps.empty());
        EXPECT_EQ(pair.Handler->RecvDelay.load(), 0);
        const auto counters = pair.Handler->CopyCounters();
        EXPECT_EQ(counters.TotalReceived, 5);
        EXPECT_EQ(counters.TotalSent, 3);
    }
}

TEST(MyDebuggerTest, PeerCloseCountsNothingAndDoesNotSleep)
{
    TFakeClock clock;
    THandlerOnLoopback pair(clock);
    pair.Handler->BytesPerSecond = 9;
    pair.Peer.Close();
    char buffer[16];
    EXPECT_EQ(pair.Handler->ReadChunk(buffer, sizeof buffer), 0);
    EXPECT_TRUE(clock.Sleeps.empty());
    const auto counters = pair.Handler->CopyCounters();
    EXPECT_EQ(counters.LastRecvBytes, 0);
    EXPECT_EQ(counters.TotalReceived, 0);
    EXPECT_EQ(counters.LastRecvTime, 0);
}

TEST(MyDebuggerTest, SlowCallIsNotSleptAndDelayTurnsNegative)
{
    TSharedFakeClock clock;
    THandlerOnLoopback pair(clock);
    pair.Handler->BytesPerSecond = 16000;
    std::atomic<pid_t> reader{0};
    std::thread receive([&] {
        reader = static_cast<pid_t>(::syscall(SYS_gettid));
        char buffer[8];
        EXPECT_EQ(pair.Handler->ReadChunk(buffer, 8), 8);
    });
    // The data arrives 60 ms after the receive has started, far longer than the 8 bytes are worth on the line.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return reader != 0 && BlockedInReceive(reader); }));
    clock.Now += 60 * Ms;
    SendAll(pair.Peer, "12345678");
    receive.join();
    EXPECT_EQ(pair.Handler->RecvDelay.load(), -60);
    EXPECT_TRUE(clock.Sleeps.empty());
    // The time charged is the expected time (0 ms) plus the line wait.
    EXPECT_EQ(pair.Handler->CopyCounters().LastRecvTime, 0);
}

TEST(MyDebuggerTest, FailingSocketRaisesAndResetsTheFlags)
{
    TFakeClock clock;
    THandlerOnLoopback pair(clock);
    pair.Handler->SingleLine = true;
    (void)pair.Handler->TakeSocket();
    char buffer[4];
    EXPECT_THROW(pair.Handler->ReadChunk(buffer, 4), EIdClosedSocket);
    EXPECT_THROW(pair.Handler->WriteChunk("x", 1), EIdClosedSocket);
    EXPECT_FALSE(pair.Handler->Receiving.load());
    EXPECT_FALSE(pair.Handler->Sending.load());
    // The shared line was released on the way out.
    std::thread other([&] {
        EXPECT_TRUE(pair.Line.TryAcquire());
        pair.Line.Release();
    });
    other.join();
}

TEST(MyDebuggerTest, SingleLineSerialisesTransfersOfAllConnections)
{
    // Two connections at 1000 B/s each receive 300 bytes (0.3 s of line time)
    // at the same moment; on one line the second must wait for the first.
    THandlerRegistry registry;
    TSharedLine line;
    struct TSide {
        std::unique_ptr<TMyDebugger> Handler;
        TSocket Peer;
        std::chrono::steady_clock::time_point Start, End;
    };
    TSide sides[2];
    TSocket listener = TSocket::Listen(0, 2);
    for (TSide& side : sides) {
        side.Handler = std::make_unique<TMyDebugger>(registry, line);
        side.Handler->BytesPerSecond = 1000;
        side.Handler->SingleLine = true;
        side.Peer = ConnectTo(listener.LocalPort());
        int error = 0;
        side.Handler->Open(listener.Accept(error));
        SendAll(side.Peer, std::string(300, 'x'));
    }
    std::vector<std::thread> threads;
    for (TSide& side : sides) {
        threads.emplace_back([&side] {
            char buffer[300];
            side.Start = std::chrono::steady_clock::now();
            side.Handler->ReadChunk(buffer, 300);
            side.End = std::chrono::steady_clock::now();
        });
    }
    for (std::thread& t : threads)
        t.join();
    // Whichever side came second ends one line time after the first, however
    // late a loaded machine started either thread.
    const TSide& earlier = sides[0].End <= sides[1].End ? sides[0] : sides[1];
    const TSide& later = &earlier == &sides[0] ? sides[1] : sides[0];
    EXPECT_GE(later.End - earlier.End, std::chrono::milliseconds(280));
    // The statistics count each side's bytes over its own stretch of the line,
    // not over its wait for the other's: both have their 300 bytes in the last
    // second, the one that waited included (unless the machine let a second go by).
    const auto sinceEnd = std::chrono::steady_clock::now() - later.End;
    const TMyDebugger::TCounters counters = later.Handler->CopyCounters();
    if (sinceEnd < std::chrono::milliseconds(500)) {
        EXPECT_EQ(counters.LastRecvBytes, 300);
        EXPECT_TRUE(counters.Receiving);
    }
}

TEST(MyDebuggerTest, DestructorLeavesTheRegistry)
{
    THandlerRegistry registry;
    TSharedLine line;
    auto registered = std::make_unique<TMyDebugger>(registry, line);
    auto unregistered = std::make_unique<TMyDebugger>(registry, line);
    auto other = std::make_unique<TMyDebugger>(registry, line);
    registry.Add(registered.get());
    registry.Add(other.get());
    unregistered.reset();
    EXPECT_EQ(registry.Lock().Items().size(), 2u);
    registered.reset();
    EXPECT_EQ(registry.Lock().Items(), std::vector<TMyDebugger*>{other.get()});
}

TEST(MyDebuggerTest, TimeBetweenTransfersCountsAsLineTimeButAnIdleLineSavesNoCredit)
{
    // At 1000 B/s, 100 bytes take 100 ms of line. What passes between two
    // transfers is made up by the next one, but a pause earns at most 2 ms.
    const std::pair<std::int64_t, std::int64_t> cases[] = {{500, 99500}, {30000, 98000}, {5000000, 98000}};
    for (const auto& [gap, slept] : cases) {
        TFakeClock clock;
        THandlerOnLoopback pair(clock);
        pair.Handler->BytesPerSecond = 1000;
        ASSERT_EQ(pair.Handler->WriteChunk(std::string(100, 'a').data(), 100), 100);
        clock.Sleeps.clear();
        clock.Now += gap;
        ASSERT_EQ(pair.Handler->WriteChunk(std::string(100, 'b').data(), 100), 100);
        EXPECT_EQ(clock.Slept(), slept) << "gap " << gap;
    }
}

TEST(MyDebuggerTest, IdleCreditStaysSmallWhateverTrafficWentBefore)
{
    // Whatever a connection did before, a download afterwards takes its line
    // time less at most the small idle credit (2 ms).
    struct TPattern {
        const char* Name;
        int Exchanges;        // one-byte transfers before the download
        std::int64_t PauseUs; // between two of them
    };
    const TPattern patterns[] = {
        {"fresh connection", 0, 0},
        {"keep-alive: 1500 small exchanges, 3 ms apart", 1500, 3000},
        {"bursts without pauses", 1500, 0},
        {"one long idle spell", 1, 60'000'000},
        {"pauses far below a millisecond", 5000, 300},
    };
    constexpr int Speed = 32768;
    constexpr int Chunk = 32768;
    constexpr int Chunks = 4; // 128 KiB: four seconds of line
    for (const TPattern& p : patterns) {
        SCOPED_TRACE(p.Name);
        TFakeClock clock;
        THandlerOnLoopback pair(clock);
        pair.Handler->BytesPerSecond = Speed;
        for (int i = 0; i < p.Exchanges; ++i) {
            ASSERT_EQ(pair.Handler->WriteChunk("x", 1), 1);
            clock.Now += p.PauseUs;
        }
        const std::int64_t start = clock.Now;
        const std::string chunk(Chunk, 'd');
        for (int i = 0; i < Chunks; ++i) {
            ASSERT_EQ(pair.Handler->WriteChunk(chunk.data(), Chunk), Chunk);
            testsupport::ReceiveExactly(pair.Peer, Chunk);
        }
        EXPECT_GE(clock.Now - start, std::int64_t{Chunks} * Chunk * 1'000'000 / Speed - 2000);
    }
}
