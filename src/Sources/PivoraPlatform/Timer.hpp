// A one-shot or repeating timer on a run loop. The handle owns the schedule: destroying it
// invalidates the timer, so a timer never outlives its owner.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace pivora::platform {

class RunLoop;

class Timer {
  public:
    using Block = std::function<void()>;
    using Seconds = std::chrono::duration<double>;

    // Schedules `block` on `loop` after `interval`, then every `interval` when `repeats`.
    // `tolerance` is the lateness the owner allows; the loop may fire up to that late.
    static std::unique_ptr<Timer> scheduled(RunLoop& loop, Seconds interval, Seconds tolerance,
                                            bool repeats, Block block);

    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Runs the block now, on the calling thread, as if the timer were due; a repeating timer keeps
    // its schedule, a one-shot timer is invalid afterwards. Nothing for an invalid timer.
    void fire();
    // Stops the timer; safe from inside its own block and when already invalid.
    void invalidate();
    bool isValid() const;
    Seconds interval() const;
    Seconds tolerance() const;

    struct Entry;

  private:
    Timer(RunLoop& loop, std::shared_ptr<Entry> entry);
    RunLoop& loop_;
    std::shared_ptr<Entry> entry_;
};

}  // namespace pivora::platform
