/*
 * Reads a nanosecond clock that neither setting the time nor NTP adjustment affects, for measuring
 * intervals.
 */
#include "PivoraPlatform/MonotonicClock.hpp"

#include <time.h>

namespace pivora::platform {

std::uint64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace pivora::platform
