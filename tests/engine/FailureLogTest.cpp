/*
 * Checks that repeated connect failures are folded into counted lines. Add writes a new failure at
 * once and holds back equal ones; the next Add or Flush after a full second writes them with their
 * count. The clock is moved by hand, so the tests can stop 1 ms short of that second.
 */
#include "engine/report/FailureLog.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace engine;

namespace {

class TFailureLogTest : public ::testing::Test {
protected:
    // The clock counts microseconds, 1000 to the millisecond.
    void Advance(std::int64_t ms) { Clock_.Now += ms * 1000; }
    std::vector<std::string> Lines_;
    TFakeClock Clock_;
    // Stays below Lines_ and Clock_: members are built in order of declaration, and this one is
    // handed both.
    TFailureLog Log_{[this](const std::string& line) { Lines_.push_back(line); }, Clock_};
    const TConnectFailure Refused_{"localhost", 19401, "Connection refused"};
    const TConnectFailure Unreachable_{"localhost", 19401, "Network is unreachable"};
};

} // namespace

TEST_F(TFailureLogTest, SameFailureIsWrittenAtMostOnceASecondWithItsCount)
{
    Log_.Add(Refused_);
    EXPECT_EQ(Lines_, std::vector<std::string>{"cannot connect to localhost port 19401: Connection refused"});
    // Repeats at 200, 400, 600 and 800 ms; the one at 1000 ms makes five.
    for (int i = 0; i < 4; ++i) {
        Advance(200);
        Log_.Add(Refused_);
    }
    Log_.Flush();
    EXPECT_EQ(Lines_.size(), 1u) << "repeats within the second are held back";
    Advance(200);
    Log_.Add(Refused_); // a second after the line: written with the four held back
    ASSERT_EQ(Lines_.size(), 2u);
    EXPECT_EQ(Lines_[1], "cannot connect to localhost port 19401: Connection refused (5 times)");
}

TEST_F(TFailureLogTest, HeldBackRepeatsAreWrittenByFlushOnceTheirSecondIsOver)
{
    Log_.Add(Refused_);
    Log_.Add(Refused_);
    Log_.Add(Refused_);
    Advance(999);
    Log_.Flush();
    EXPECT_EQ(Lines_.size(), 1u);
    Advance(1);
    Log_.Flush();
    ASSERT_EQ(Lines_.size(), 2u);
    EXPECT_EQ(Lines_[1], "cannot connect to localhost port 19401: Connection refused (2 times)");
    Advance(5000);
    Log_.Flush();
    EXPECT_EQ(Lines_.size(), 2u) << "nothing held back, nothing written";
}

TEST_F(TFailureLogTest, DifferentReasonsAreWrittenEachAtOnceAndTheEndFlushesEverything)
{
    Log_.Add(Refused_);
    Log_.Add(Unreachable_);
    Log_.Add(Refused_);
    EXPECT_EQ(Lines_.size(), 2u);
    EXPECT_EQ(Lines_[1], "cannot connect to localhost port 19401: Network is unreachable");
    // With true the second need not be over. A single held repeat is written without a count.
    Log_.Flush(true);
    ASSERT_EQ(Lines_.size(), 3u);
    EXPECT_EQ(Lines_[2], "cannot connect to localhost port 19401: Connection refused");
}
