/*
 * Checks how a run loop orders and times posted blocks, delayed blocks and timers. The fixture's
 * tests put the loop on a manual clock, so time moves when a test calls advance and exact
 * deadlines can be compared without sleeping. The tests at the end use the real clock and real
 * threads, and so assert outcomes within generous time limits. Callbacks record into locals that
 * they capture by reference, which the test then compares.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include "PivoraPlatform/RunLoop.hpp"
#include "PivoraPlatform/Timer.hpp"

namespace pivora::platform {
namespace {

using namespace std::chrono_literals;
using Seconds = Timer::Seconds;

// Gives each test a loop of its own, switched to the manual clock before anything is scheduled on
// it.
class ManualRunLoop : public ::testing::Test {
  protected:
    ManualRunLoop() { loop.useManualClock(true); }
    RunLoop loop;
};

TEST_F(ManualRunLoop, PostedBlocksRunInSubmissionOrder) {
    std::vector<int> ran;
    for (int i = 0; i < 5; ++i)
        loop.post([&ran, i] { ran.push_back(i); });
    loop.runUntilIdle();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(ManualRunLoop, TimersFireInDeadlineOrderAsTheClockMoves) {
    std::vector<std::string> fired;
    // Shares its 3 s deadline with the last timer below. The expected order puts it first because
    // it was scheduled first; its 1 s tolerance does not move it behind.
    auto late =
        Timer::scheduled(loop, Seconds(3), Seconds(1), false, [&] { fired.push_back("3s"); });
    auto early =
        Timer::scheduled(loop, Seconds(1), Seconds(0), false, [&] { fired.push_back("1s"); });
    auto same =
        Timer::scheduled(loop, Seconds(3), Seconds(0), false, [&] { fired.push_back("3s'"); });
    loop.advance(999ms);
    EXPECT_TRUE(fired.empty());
    loop.advance(1ms);
    EXPECT_EQ(fired, (std::vector<std::string>{"1s"}));
    EXPECT_FALSE(early->isValid());  // a one-shot timer is done once it fired
    loop.advance(10s);
    EXPECT_EQ(fired, (std::vector<std::string>{"1s", "3s", "3s'"}));
}

TEST_F(ManualRunLoop, RepeatingTimerKeepsItsCadence) {
    std::vector<RunLoop::Clock::duration> at;
    const auto start = loop.now();
    auto timer = Timer::scheduled(loop, Seconds(3), Seconds(1), true,
                                  [&] { at.push_back(loop.now() - start); });
    // One advance crosses several deadlines, and now() read inside each tick gives that tick's own
    // deadline rather than the end of the advance. The next tick would be at 12 s, past the 10 s
    // covered.
    loop.advance(10s);
    EXPECT_EQ(at, (std::vector<RunLoop::Clock::duration>{3s, 6s, 9s}));
    EXPECT_TRUE(timer->isValid());
    EXPECT_EQ(timer->interval(), Seconds(3));
    EXPECT_EQ(timer->tolerance(), Seconds(1));
}

TEST_F(ManualRunLoop, FiringAtOnceKeepsARepeatingScheduleAndEndsAOneShot) {
    const auto start = loop.now();
    std::vector<RunLoop::Clock::duration> at;
    auto poll = Timer::scheduled(loop, Seconds(15), Seconds(5), true,
                                 [&] { at.push_back(loop.now() - start); });
    // Firing by hand adds a tick at 0 s without shifting the schedule: the next ones still come at
    // 15 s and 30 s, not 15 s after some later moment.
    poll->fire();
    loop.advance(31s);
    EXPECT_EQ(at, (std::vector<RunLoop::Clock::duration>{0s, 15s, 30s}));

    int once = 0;
    auto oneShot = Timer::scheduled(loop, Seconds(1), Seconds(0), false, [&] { ++once; });
    oneShot->fire();
    EXPECT_FALSE(oneShot->isValid());
    // The timer is already spent, so neither this call nor the advance past its 1 s deadline may
    // raise the count above one.
    oneShot->fire();
    loop.advance(5s);
    EXPECT_EQ(once, 1);
}

TEST_F(ManualRunLoop, RepeatingTimerCanBeInvalidatedFromItsOwnTick) {
    int ticks = 0;
    // Declared before it is assigned, so that the callback can reach the handle through its
    // reference capture.
    std::unique_ptr<Timer> timer;
    timer = Timer::scheduled(loop, Seconds(1), Seconds(0), true, [&] {
        if (++ticks == 2) timer->invalidate();
    });
    loop.advance(10s);
    EXPECT_EQ(ticks, 2);
    EXPECT_FALSE(timer->isValid());
}

TEST_F(ManualRunLoop, DestroyingTheHandleInsideItsTickStopsTheTimer) {
    int ticks = 0;
    std::unique_ptr<Timer> timer;
    timer = Timer::scheduled(loop, Seconds(1), Seconds(0), true, [&] {
        ++ticks;
        // Destroys the Timer while its own callback is still running. The callback touches nothing
        // of the timer afterwards, and the remaining four seconds must bring no further tick.
        timer.reset();
    });
    loop.advance(5s);
    EXPECT_EQ(ticks, 1);
}

TEST_F(ManualRunLoop, DestroyedTimerNeverFires) {
    bool fired = false;
    // The returned handle is a temporary, destroyed at the end of this statement, and the pending
    // deadline goes with it.
    Timer::scheduled(loop, Seconds(1), Seconds(0), false, [&] { fired = true; });  // dropped
    loop.advance(2s);
    EXPECT_FALSE(fired);
}

TEST_F(ManualRunLoop, BlocksPostedByATimerRunBeforeTheNextTimer) {
    std::vector<std::string> order;
    auto first = Timer::scheduled(loop, Seconds(1), Seconds(0), false, [&] {
        order.push_back("t1");
        loop.post([&] { order.push_back("posted"); });
    });
    auto second =
        Timer::scheduled(loop, Seconds(2), Seconds(0), false, [&] { order.push_back("t2"); });
    // Both deadlines lie within this one advance, so the posted block has to run between them
    // rather than after the whole advance.
    loop.advance(2s);
    EXPECT_EQ(order, (std::vector<std::string>{"t1", "posted", "t2"}));
}

TEST_F(ManualRunLoop, PostAfterRunsOnceAtItsDelay) {
    int ran = 0;
    loop.postAfter(20s, [&] { ++ran; });
    loop.advance(19s);
    EXPECT_EQ(ran, 0);
    loop.advance(1s);
    loop.advance(60s);
    EXPECT_EQ(ran, 1);
}

// Delays past what the clock holds, as a stored date centuries ahead gives: wrapped, they would
// be due at once; they wait for ever instead.
TEST_F(ManualRunLoop, DelaysPastTheClocksRangeNeverComeDue) {
    // A signed 64-bit count of nanoseconds ends at about 292 years, so even the smallest of these,
    // 300 years, does not fit.
    const Seconds far[] = {Seconds(300 * 365.25 * 86'400), Seconds(1e300),
                           Seconds(std::numeric_limits<double>::infinity())};
    int fired = 0;
    std::vector<std::unique_ptr<Timer>> timers;
    for (auto delay : far) {
        // The tolerance is scaled with the delay, so the largest cases put an out-of-range
        // tolerance to the test as well.
        timers.push_back(Timer::scheduled(loop, delay, delay * 0.1, false, [&] { ++fired; }));
        timers.push_back(Timer::scheduled(loop, delay, Seconds(3600), true, [&] { ++fired; }));
    }
    loop.postAfter(std::chrono::nanoseconds::max(), [&] { ++fired; });
    // A hundred years is about 3.15e18 ns, which still fits the clock's 64-bit count, so the
    // advance itself does not overflow.
    loop.advance(std::chrono::hours(24 * 365 * 100));
    EXPECT_EQ(fired, 0);
    for (const auto& timer : timers)
        EXPECT_TRUE(timer->isValid());

    // A repeating timer of an ordinary interval keeps its cadence beside them.
    int ticks = 0;
    auto everySecond = Timer::scheduled(loop, Seconds(1), Seconds(0), true, [&] { ++ticks; });
    loop.advance(3s);
    EXPECT_EQ(ticks, 3);
}

// The automatic update timer re-arms itself from its own tick: with a far delay the loop waits
// for it instead of firing it again in the same pass.
TEST_F(ManualRunLoop, AOneShotTimerReArmedFarFromItsTickWaits) {
    int ticks = 0;
    std::unique_ptr<Timer> timer;
    // A std::function so that the callback can call it again. Re-arming assigns to timer, which
    // destroys the handle whose tick is still running. The second delay, 1e10 s, is past the
    // roughly 9.22e9 s that 64-bit nanoseconds hold.
    std::function<void(Seconds)> arm = [&](Seconds delay) {
        timer = Timer::scheduled(loop, delay, Seconds(3600), false, [&] {
            // Bounded, so that a loop that fires it at once ends all the same.
            if (++ticks < 1000) arm(Seconds(1e10));
        });
    };
    arm(Seconds(1));
    loop.advance(2s);
    EXPECT_EQ(ticks, 1);
    EXPECT_TRUE(timer->isValid());
}

TEST_F(ManualRunLoop, ScheduledListsWhatIsToComeEarliestFirst) {
    auto repeating = Timer::scheduled(loop, Seconds(15), Seconds(5), true, [] {});
    auto oneShot = Timer::scheduled(loop, Seconds(60), Seconds(6), false, [] {});
    auto dropped = Timer::scheduled(loop, Seconds(1), Seconds(0), false, [] {});
    dropped->invalidate();
    loop.postAfter(20s, [] {});
    const auto start = loop.now();
    // Deadlines are taken relative to start, which stays fixed across the advance, so the second
    // listing shows 30 s for the repeating timer's next tick.
    auto described = [&] {
        std::vector<std::tuple<std::chrono::nanoseconds, std::chrono::nanoseconds,
                               std::chrono::nanoseconds, bool>>
            all;
        for (const auto& s : loop.scheduled())
            all.emplace_back(s.deadline - start, s.interval, s.tolerance, s.repeats);
        return all;
    };
    using T = std::tuple<std::chrono::nanoseconds, std::chrono::nanoseconds,
                         std::chrono::nanoseconds, bool>;
    // The invalidated timer is absent. A one-shot timer still reports its 60 s interval, while the
    // delayed block reports zero interval and tolerance.
    EXPECT_EQ(described(),
              (std::vector<T>{{15s, 15s, 5s, true}, {20s, 0s, 0s, false}, {60s, 60s, 6s, false}}));
    loop.advance(20s);  // the repeating timer moves on, the delayed block is gone
    EXPECT_EQ(described(), (std::vector<T>{{30s, 15s, 5s, true}, {60s, 60s, 6s, false}}));
}

TEST(RunLoop, RealClockTimerFiresWhileRunning) {
    RunLoop loop;
    int ticks = 0;
    auto timer = Timer::scheduled(loop, Seconds(0.01), Seconds(0), true, [&] { ++ticks; });
    // Waits for three ticks of 10 ms; the 5 s limit only matters if they fail to come.
    EXPECT_TRUE(loop.runUntil([&] { return ticks >= 3; }, 5s));
}

TEST(RunLoop, BlocksFromOtherThreadsRunOnTheLoopThreadAndStopEndsRun) {
    RunLoop loop;
    std::atomic<int> onLoop{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i)
                loop.post([&] {
                    if (loop.isLoopThread()) ++onLoop;
                });
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Posted after the joins, so it queues behind all 4 x 100 blocks, and run() returns only once
    // they have been counted.
    loop.post([&] { loop.stop(); });
    loop.run();
    EXPECT_EQ(onLoop, 400);
    EXPECT_TRUE(loop.isLoopThread());
    std::thread([&] { EXPECT_FALSE(loop.isLoopThread()); }).join();
}

TEST(RunLoop, AFarTimerLeavesTheRealLoopServingBlocks) {
    RunLoop loop;
    bool fired = false, ran = false;
    auto timer = Timer::scheduled(loop, Seconds(1e300), Seconds(0), false, [&] { fired = true; });
    loop.postAfter(std::chrono::nanoseconds::max(), [&] { fired = true; });
    loop.post([&] { ran = true; });
    EXPECT_TRUE(loop.runUntil([&] { return ran; }, 5s));
    // Here the expected result is the timeout: runUntil returns false when its condition has not
    // held within 200 ms.
    EXPECT_FALSE(loop.runUntil([&] { return fired; }, 200ms));
}

TEST(RunLoop, MainIsOneSharedInstance) {
    EXPECT_EQ(&RunLoop::main(), &RunLoop::main());
}

}  // namespace
}  // namespace pivora::platform
