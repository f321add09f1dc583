// Clock arithmetic that cannot wrap. A delay read from outside (a stored date years ahead, say)
// can exceed what 64-bit nanoseconds hold; wrapped, its deadline would lie in the past and the
// timer would fire at once, forever. Saturated, it lies in the far future.
#pragma once

#include <chrono>
#include <cstdint>

namespace pivora::platform {

// `seconds` in nanoseconds: the longest representable wait past the range, none for a negative
// or NaN delay.
inline std::chrono::nanoseconds saturatingNanoseconds(std::chrono::duration<double> seconds) {
    const double nanoseconds = seconds.count() * 1e9;
    if (!(nanoseconds > 0)) return std::chrono::nanoseconds::zero();
    // 2^63: the first double past the range; every double below it fits.
    if (nanoseconds >= 9'223'372'036'854'775'808.0) return std::chrono::nanoseconds::max();
    return std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds));
}

// `start` moved by `delay`, held at the clock's ends instead of wrapping past them.
template <class TimePoint>
TimePoint saturatingAdd(TimePoint start, typename TimePoint::duration delay) {
    using Duration = typename TimePoint::duration;
    const auto since = start.time_since_epoch();
    if (delay > Duration::zero() && since > Duration::max() - delay) return TimePoint::max();
    if (delay < Duration::zero() && since < Duration::min() - delay) return TimePoint::min();
    return start + delay;
}

}  // namespace pivora::platform
