// A source of callbacks that runs them on the run loops it has been added to. An event tap hands
// out one; the tap's callback runs only while its source is on the main run loop.
#pragma once

#include <vector>

namespace pivora::platform {

class RunLoop;

class RunLoopSource {
  public:
    explicit RunLoopSource(int order = 0) : order_(order) {}
    RunLoopSource(const RunLoopSource&) = delete;
    RunLoopSource& operator=(const RunLoopSource&) = delete;

    // The loop has one mode, so a source added once serves every mode. Adding twice or removing
    // a source that is not there does nothing.
    void addTo(RunLoop& loop);
    void removeFrom(RunLoop& loop);
    bool isScheduledOn(const RunLoop& loop) const;

    // For good: the source runs nothing afterwards, on any loop.
    void invalidate() { valid_ = false; }
    bool isValid() const { return valid_; }
    int order() const { return order_; }

  private:
    int order_;
    bool valid_ = true;
    std::vector<const RunLoop*> loops_;
};

}  // namespace pivora::platform
