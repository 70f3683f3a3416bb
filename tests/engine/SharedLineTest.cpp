/*
 * Checks the line's locking between threads: the holder's nested acquires, and a wait that ends
 * through a flag and a wake-up.
 */
#include "engine/line/SharedLine.h"

#include <gtest/gtest.h>

#include <future>

using namespace engine;

TEST(SharedLineTest, HolderMayTakeItAgainOthersWaitUntilItIsReleasedForGood)
{
    TSharedLine line;
    const std::atomic<bool> never{false};
    ASSERT_TRUE(line.Acquire(never));
    ASSERT_TRUE(line.Acquire(never)); // re-entrant
    // Needs its own thread: the holder's thread would be let in again at once.
    auto other = std::async(std::launch::async, [&] {
        const bool got = line.Acquire(never);
        line.Release();
        return got;
    });
    // Two acquires, one release: one hold remains, so the other thread must still be waiting.
    line.Release();
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout); // still held once
    line.Release();
    EXPECT_TRUE(other.get());
    EXPECT_TRUE(line.TryAcquire());
    line.Release();
}

TEST(SharedLineTest, WaiterThatIsCalledOffLeavesWithoutTheLine)
{
    TSharedLine line;
    const std::atomic<bool> never{false};
    std::atomic<bool> callOff{false};
    ASSERT_TRUE(line.Acquire(never));
    auto waiter = std::async(std::launch::async, [&] { return line.Acquire(callOff); });
    // Set before the wake, so a woken waiter finds it true.
    callOff = true;
    line.Wake();
    EXPECT_FALSE(waiter.get());
    // The line is still the holder's, and free for others once released.
    line.Release();
    EXPECT_TRUE(line.TryAcquire());
    line.Release();
}
