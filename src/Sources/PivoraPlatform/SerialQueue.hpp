// A serial queue: blocks run one at a time, in submission order, on the queue's own thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace pivora::platform {

enum class QualityOfService { background, utility, userInitiated };

class SerialQueue {
  public:
    using Block = std::function<void()>;

    explicit SerialQueue(std::string label, QualityOfService qos = QualityOfService::utility);
    // Runs the blocks already submitted and drops pending asyncAfter blocks; waits for that
    // unless called from one of the queue's own blocks.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const;

    // Callable from any thread; returns at once.
    void async(Block block);
    // Waits until `block` has run on the queue. Calling it from the queue itself is a
    // programming error and aborts the process.
    void sync(const Block& block);
    // Submits `block` once `delay` has passed on the main run loop's clock, which carries the
    // wait: a manual clock moves these blocks as it moves timers, and with the steady clock they
    // are submitted while the main loop runs.
    void asyncAfter(std::chrono::nanoseconds delay, Block block);

    // True while the calling thread is running a block of this queue.
    bool isCurrent() const;

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;  // shared with the worker thread
};

// The global concurrent queue: each block runs on a thread of its own, so a block that blocks
// (draining a pipe, say) never holds up another.
void runConcurrently(QualityOfService qos, std::function<void()> block);

}  // namespace pivora::platform
