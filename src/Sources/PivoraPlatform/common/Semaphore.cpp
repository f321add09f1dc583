/*
 * A counting semaphore: signal adds a unit and wakes one waiter, and each successful wait takes
 * one unit under the mutex.
 */
#include "PivoraPlatform/Semaphore.hpp"

#include "PivoraPlatform/SaturatingTime.hpp"

namespace pivora::platform {

void Semaphore::signal() {
    {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    cv_.notify_one();
}

void Semaphore::wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return count_ > 0; });
    --count_;
}

bool Semaphore::waitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // The predicate absorbs spurious wakeups; a timeout leaves the count as it was.
    if (!cv_.wait_until(lock, deadline, [this] { return count_ > 0; })) return false;
    --count_;
    return true;
}

bool Semaphore::waitFor(std::chrono::nanoseconds timeout) {
    return waitUntil(saturatingAdd(std::chrono::steady_clock::now(), timeout));
}

}  // namespace pivora::platform
