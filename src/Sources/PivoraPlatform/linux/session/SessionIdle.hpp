// When the session last saw input of each event type, on the main run loop's clock (so that
// tests with a manual clock move idle time too).
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>

#include <nlohmann/json.hpp>

#include "PivoraPlatform/RunLoop.hpp"

namespace pivora::platform {

class SessionIdle {
  public:
    using TimePoint = RunLoop::Clock::time_point;

    explicit SessionIdle(TimePoint start) : start_(start) {}

    // Input that happened `at`; one reported late never hides a later one.
    void note(std::int32_t type, TimePoint at) {
        auto [last, added] = last_.try_emplace(type, at);
        if (!added) last->second = std::max(last->second, at);
    }
    // A type never seen counts from the start.
    double secondsSince(std::int32_t type, TimePoint now) const;
    // Seconds by the types seen so far.
    nlohmann::json describe(TimePoint now) const;

  private:
    TimePoint start_;
    std::map<std::int32_t, TimePoint> last_;
};

}  // namespace pivora::platform
