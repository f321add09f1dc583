// Monotonic time of the scroll path: every event and activity time comes from here.
#pragma once

#include <cstdint>
#include <functional>

namespace pivora {

// Nanoseconds of the uptime clock that does not advance during sleep.
std::uint64_t monotonicNs();

// Where a component reads monotonic nanoseconds; tests hand in a clock they move themselves.
using TimeSource = std::function<std::uint64_t()>;

}  // namespace pivora
