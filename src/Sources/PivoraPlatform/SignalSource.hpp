// Delivers a process signal as a block on a run loop instead of its default action.
#pragma once

#include <functional>
#include <memory>

namespace pivora::platform {

class RunLoop;

class SignalSource {
  public:
    // From construction until destruction `signalNumber` (SIGTERM, say) no longer has its default
    // effect; each delivery runs `handler` on `loop`.
    SignalSource(RunLoop& loop, int signalNumber, std::function<void()> handler);
    ~SignalSource();
    SignalSource(const SignalSource&) = delete;
    SignalSource& operator=(const SignalSource&) = delete;

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace pivora::platform
