// The uptime clock that does not advance during sleep.
#pragma once

#include <cstdint>

namespace pivora::platform {

// Nanoseconds of the raw monotonic clock. Never fails.
std::uint64_t monotonicNs();

}  // namespace pivora::platform
