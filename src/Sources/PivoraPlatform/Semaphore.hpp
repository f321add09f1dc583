// A counting semaphore whose wait can end at a deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pivora::platform {

class Semaphore {
  public:
    explicit Semaphore(long count = 0) : count_(count) {}

    void signal();
    void wait();
    // False when the deadline passed before a signal arrived.
    bool waitUntil(std::chrono::steady_clock::time_point deadline);
    bool waitFor(std::chrono::nanoseconds timeout);

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    long count_;
};

}  // namespace pivora::platform
