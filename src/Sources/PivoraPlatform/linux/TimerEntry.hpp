// Shared state of one scheduled timer, held by the run loop's schedule and by the Timer handle.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "PivoraPlatform/Timer.hpp"

namespace pivora::platform {

struct Timer::Entry {
    std::chrono::steady_clock::time_point deadline;
    std::chrono::nanoseconds interval{0};
    std::chrono::nanoseconds tolerance{0};
    bool repeats = false;
    bool valid = true;
    std::uint64_t sequence = 0;  // keeps equal deadlines in scheduling order
    std::function<void()> block;
};

}  // namespace pivora::platform
