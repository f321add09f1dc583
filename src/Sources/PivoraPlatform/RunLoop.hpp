// The main run loop: blocks submitted from any thread and timers, run one at a time on the thread
// that runs the loop. Tests may swap the steady clock for a manual one and move it by hand.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace pivora::platform {

class Timer;

class RunLoop {
  public:
    using Block = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    // The process's main run loop (the main queue). Created on first use, lives until exit.
    static RunLoop& main();

    RunLoop();
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // Callable from any thread; blocks run on the loop's thread in submission order.
    void post(Block block);
    // One-shot block after `delay` on the loop's clock.
    void postAfter(std::chrono::nanoseconds delay, Block block);

    // Runs until stop(); the calling thread is the loop's thread meanwhile.
    void run();
    // Callable from any thread: makes run() return after the block in progress.
    void stop();

    // Runs every ready block and due timer without waiting.
    void runUntilIdle();
    // Runs, waiting for work, until `done()` holds or `timeout` of real time has passed.
    // Returns whether `done()` held.
    bool runUntil(const std::function<bool()>& done, std::chrono::nanoseconds timeout);

    // The loop's time: the steady clock, or the manual clock while one is in use.
    Clock::time_point now() const;
    // Switches to a manual clock that starts at the current steady time and only advance()
    // moves; false goes back to the steady clock. Timers keep their deadlines.
    void useManualClock(bool manual);
    // Manual clock: moves time forward by `by`, firing due timers in deadline order and running
    // the blocks they post in between.
    void advance(std::chrono::nanoseconds by);

    // True on the thread that is running the loop (or last ran it).
    bool isLoopThread() const;

    // What is scheduled, earliest first: each timer that is still valid and each postAfter block
    // still to come (a one-shot without interval). For tests and diagnostics.
    struct Scheduled {
        Clock::time_point deadline;
        std::chrono::nanoseconds interval;
        std::chrono::nanoseconds tolerance;
        bool repeats;
    };
    std::vector<Scheduled> scheduled() const;

  private:
    friend class Timer;
    friend struct RunLoopAccess;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pivora::platform
