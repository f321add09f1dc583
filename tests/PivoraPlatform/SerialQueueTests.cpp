/*
 * Exercises a queue that runs submitted blocks one after another on a thread of its own, and a
 * helper that runs blocks side by side. Results are mostly gathered in plain locals written by the
 * blocks, so a test has to synchronise before it reads them: an empty sync returns after
 * everything submitted earlier has run, and leaving the queue's scope does the same. Delayed
 * blocks take their time from the main run loop, which a test must either run or move forward by
 * hand.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "PivoraPlatform/RunLoop.hpp"
#include "PivoraPlatform/Semaphore.hpp"
#include "PivoraPlatform/SerialQueue.hpp"

namespace pivora::platform {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueue, KeepsOrderAndNeverRunsTwoBlocksAtOnce) {
    SerialQueue queue("pv.test");
    std::vector<int> order;  // touched only on the queue
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> producers;
    std::mutex submit;  // one producer at a time, so the expected order is known
    int next = 0;
    for (int t = 0; t < 4; ++t) {
        producers.emplace_back([&] {
            for (int i = 0; i < 250; ++i) {
                std::lock_guard lock(submit);
                int n = next++;
                // The number is copied because the block may run after this iteration has ended.
                // Numbering and submitting under one lock makes the submission order equal the
                // numeric order.
                queue.async([&, n] {
                    // fetch_add returns the count before the addition, so anything but 0 means
                    // another block is still between its add and its subtract.
                    if (running.fetch_add(1) != 0) overlapped = true;
                    order.push_back(n);
                    running.fetch_sub(1);
                });
            }
        });
    }
    for (auto& p : producers)
        p.join();
    // Joining the producers ends the submitting, not the running. This sync drains the queue, so
    // order can be read here and no block still uses locals that are destroyed before the queue.
    queue.sync([] {});
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(SerialQueue, SyncWaitsForEarlierBlocksAndItsOwn) {
    SerialQueue queue("pv.test");
    std::vector<std::string> log;
    queue.async([&] {
        std::this_thread::sleep_for(50ms);
        log.push_back("async");
    });
    queue.sync([&] { log.push_back("sync"); });
    EXPECT_EQ(log, (std::vector<std::string>{"async", "sync"}));
}

TEST(SerialQueue, RunsOnItsOwnLabelledThread) {
    SerialQueue queue("pv.applog");
    EXPECT_EQ(queue.label(), "pv.applog");
    EXPECT_FALSE(queue.isCurrent());
    bool current = false;
    std::thread::id id;
    queue.sync([&] {
        current = queue.isCurrent();
        id = std::this_thread::get_id();
    });
    EXPECT_TRUE(current);
    EXPECT_NE(id, std::this_thread::get_id());
}

TEST(SerialQueue, AsyncAfterWaitsForItsDelayWhileTheMainLoopRuns) {
    SerialQueue queue("pv.test");
    std::atomic<bool> done{false};
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point ranAt;
    queue.asyncAfter(100ms, [&] {
        // The time is a plain variable: it is stored before the atomic flag is set and read after
        // the flag was seen, which makes the read well ordered.
        ranAt = std::chrono::steady_clock::now();
        done = true;
    });
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return done.load(); }, 5s));
    EXPECT_GE(ranAt - start, 100ms);
}

// The start-up check 20 s after launch: a test moves the run loop's manual clock and the queue's
// delayed block follows, behind what was submitted before it came due.
TEST(SerialQueue, AsyncAfterFollowsTheRunLoopsManualClock) {
    auto& loop = RunLoop::main();
    loop.useManualClock(true);
    std::vector<std::string> order;  // touched only on the queue
    {
        SerialQueue queue("pv.update");
        queue.asyncAfter(20s, [&] { order.push_back("check"); });
        queue.asyncAfter(30s, [&] { order.push_back("dropped"); });
        queue.async([&] { order.push_back("first"); });
        loop.advance(19s);
        // At 19 s neither delay has passed. The sync waits for whatever the advance put on the
        // queue, so a block that came due too early would show up in order.
        queue.sync([] {});
        EXPECT_EQ(order, (std::vector<std::string>{"first"}));
        // 19 s and 1 s make 20 s, so "check" is put on the queue during this call and therefore
        // stands ahead of "after".
        loop.advance(1s);
        queue.async([&] { order.push_back("after"); });
        queue.sync([] {});
        EXPECT_EQ(order, (std::vector<std::string>{"first", "check", "after"}));
    }
    loop.advance(20s);  // the queue is gone: its pending block is dropped
    loop.useManualClock(false);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "check", "after"}));
}

TEST(SerialQueue, AsyncAfterPastTheClocksRangeNeverRuns) {
    auto& loop = RunLoop::main();
    loop.useManualClock(true);
    std::atomic<int> ran{0};
    {
        SerialQueue queue("pv.test");
        // The maximum is about 292 years. A due time that wrapped round would already lie in the
        // past, and the year's advance below would run the block.
        queue.asyncAfter(std::chrono::nanoseconds::max(), [&] { ++ran; });
        loop.advance(std::chrono::hours(24 * 365));
        queue.sync([] {});
    }
    loop.useManualClock(false);
    EXPECT_EQ(ran, 0);
}

TEST(SerialQueue, DestructionRunsWhatWasSubmitted) {
    std::atomic<int> ran{0};
    {
        // Ten blocks of at least 1 ms each are submitted far faster than they run, so most are
        // still waiting when the scope ends.
        SerialQueue queue("pv.test");
        for (int i = 0; i < 10; ++i)
            queue.async([&] {
                std::this_thread::sleep_for(1ms);
                ++ran;
            });
    }
    EXPECT_EQ(ran, 10);
}

TEST(SerialQueueDeathTest, SyncFromTheQueueItselfIsAProgrammingError) {
    // The tested statement starts a thread, so the child process is started afresh instead of
    // carrying on from a fork of this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            SerialQueue queue("pv.test");
            queue.sync([&] { queue.sync([] {}); });
        },
        "from its own thread");
}

TEST(GlobalQueue, BlocksRunConcurrently) {
    // Shared with the blocks, which may still be leaving their last call when the test ends.
    struct Signals {
        Semaphore first, second, done;
    };
    auto signals = std::make_shared<Signals>();
    // Each block waits for the other: only concurrent threads let both finish.
    runConcurrently(QualityOfService::utility, [signals] {
        signals->second.signal();
        signals->first.wait();
        signals->done.signal();
    });
    runConcurrently(QualityOfService::utility, [signals] {
        signals->second.wait();
        signals->first.signal();
        signals->done.signal();
    });
    // One signal comes from each block. Had they run in turn on one thread, the first would wait
    // for ever, and the time limit turns that into a failure.
    EXPECT_TRUE(signals->done.waitFor(5s));
    EXPECT_TRUE(signals->done.waitFor(5s));
}

}  // namespace
}  // namespace pivora::platform
