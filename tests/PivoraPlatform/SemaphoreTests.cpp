/*
 * Checks a counting semaphore through its timed waits, which return true when they take a signal
 * and false when the time runs out first. Signals given ahead of a wait add up in a count, and so
 * does the count passed at construction, so waits of zero length can drain them one at a time
 * without blocking.
 */
#include <gtest/gtest.h>

#include <thread>

#include "PivoraPlatform/Semaphore.hpp"

namespace pivora::platform {
namespace {

using namespace std::chrono_literals;

TEST(Semaphore, WaitTimesOutAtItsDeadline) {
    Semaphore semaphore;
    const auto deadline = std::chrono::steady_clock::now() + 50ms;
    EXPECT_FALSE(semaphore.waitUntil(deadline));
    EXPECT_GE(std::chrono::steady_clock::now(), deadline);
}

TEST(Semaphore, AWaitPastTheClocksRangeWaitsForTheSignal) {
    Semaphore semaphore;
    std::thread signaller([&] {
        std::this_thread::sleep_for(50ms);
        semaphore.signal();
    });
    // The longest nanosecond duration added to the present time overflows the clock; a deadline
    // that wrapped into the past would end this wait before the signal at 50 ms.
    EXPECT_TRUE(semaphore.waitFor(std::chrono::nanoseconds::max()));
    signaller.join();
}

TEST(Semaphore, SignalBeforeWaitIsKept) {
    Semaphore semaphore;
    semaphore.signal();
    semaphore.signal();
    EXPECT_TRUE(semaphore.waitFor(0ms));
    EXPECT_TRUE(semaphore.waitFor(0ms));
    EXPECT_FALSE(semaphore.waitFor(0ms));
}

TEST(Semaphore, SignalFromAnotherThreadEndsTheWait) {
    Semaphore semaphore;
    std::thread signaller([&] {
        std::this_thread::sleep_for(20ms);
        semaphore.signal();
    });
    EXPECT_TRUE(semaphore.waitFor(10s));
    signaller.join();
}

TEST(Semaphore, InitialCountIsAvailable) {
    Semaphore semaphore(1);
    EXPECT_TRUE(semaphore.waitFor(0ms));
    EXPECT_FALSE(semaphore.waitFor(0ms));
}

}  // namespace
}  // namespace pivora::platform
