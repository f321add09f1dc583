// Monotonic time of the scroll path: every event and activity time comes from here.
#pragma once

#include <cstdint>

namespace pivora {

// Nanoseconds of the uptime clock that does not advance during sleep.
std::uint64_t monotonicNs();

}  // namespace pivora
