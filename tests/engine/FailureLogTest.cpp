#include "FakeClock.h"
#include "engine/FailureLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace engine;

namespace {

class TFailureLogTest : public ::testing::Test {
protected:
    void Advance(std::int64_t ms) { Clock.Now += ms * 1000; }
    std::vector<std::string> Lines;
    TFakeClock Clock;
    TFailureLog Log{[this](const std::string& line) { Lines.push_back(line); }, Clock};
    const TConnectFailure Refused{"localhost", 19401, "Connection refused"};
    const TConnectFailure Unreachable{"localhost", 19401, "Network is unreachable"};
};

} // namespace

TEST_F(TFailureLogTest, SameFailureIsWrittenAtMostOnceASecondWithItsCount)
{
    Log.Add(Refused);
    EXPECT_EQ(Lines, std::vector<std::string>{"cannot connect to localhost port 19401: Connection refused"});
    for (int i = 0; i < 4; ++i) {
        Advance(200);
        Log.Add(Refused);
    }
    Log.Flush();
    EXPECT_EQ(Lines.size(), 1u) << "repeats within the second are held back";
    Advance(200);
    Log.Add(Refused); // a second after the line: written with the four held back
    ASSERT_EQ(Lines.size(), 2u);
    EXPECT_EQ(Lines[1], "cannot connect to localhost port 19401: Connection refused (5 times)");
}

TEST_F(TFailureLogTest, HeldBackRepeatsAreWrittenByFlushOnceTheirSecondIsOver)
{
    Log.Add(Refused);
    Log.Add(Refused);
    Log.Add(Refused);
    Advance(999);
    Log.Flush();
    EXPECT_EQ(Lines.size(), 1u);
    Advance(1);
    Log.Flush();
    ASSERT_EQ(Lines.size(), 2u);
    EXPECT_EQ(Lines[1], "cannot connect to localhost port 19401: Connection refused (2 times)");
    Advance(5000);
    Log.Flush();
    EXPECT_EQ(Lines.size(), 2u) << "nothing held back, nothing written";
}

TEST_F(TFailureLogTest, DifferentReasonsAreWrittenEachAtOnceAndTheEndFlushesEverything)
{
    Log.Add(Refused);
    Log.Add(Unreachable);
    Log.Add(Refused);
    EXPECT_EQ(Lines.size(), 2u);
    EXPECT_EQ(Lines[1], "cannot connect to localhost port 19401: Network is unreachable");
    Log.Flush(true);
    ASSERT_EQ(Lines.size(), 3u);
    EXPECT_EQ(Lines[2], "cannot connect to localhost port 19401: Connection refused");
}
