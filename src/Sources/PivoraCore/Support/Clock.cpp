/*
 * Forwards to the platform's monotonic clock, whose header stays out of Clock.hpp.
 */
#include "PivoraCore/Support/Clock.hpp"

#include "PivoraPlatform/MonotonicClock.hpp"

namespace pivora {

std::uint64_t monotonicNs() {
    return platform::monotonicNs();
}

}  // namespace pivora
