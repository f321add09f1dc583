/*
 * Checks the conversion of floating-point seconds to nanoseconds and the addition of a duration to
 * a time point, both of which clamp at the ends of their range instead of overflowing. Negative
 * and NaN seconds become zero.
 */
#include <gtest/gtest.h>

#include <limits>

#include "PivoraPlatform/SaturatingTime.hpp"

namespace pivora::platform {
namespace {

using std::chrono::nanoseconds;
using Seconds = std::chrono::duration<double>;
using TimePoint = std::chrono::steady_clock::time_point;

TEST(SaturatingTime, SecondsBecomeNanosecondsHeldInRange) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    // Doubles just below 2^63 lie 1024 apart, so the largest that fits is 2^63 - 1024, the
    // 9'223'372'036'854'774'784 expected below.
    const std::pair<double, nanoseconds> cases[] = {
        {1.5, nanoseconds(1'500'000'000)},
        {0, nanoseconds::zero()},
        {-1, nanoseconds::zero()},
        {-infinity, nanoseconds::zero()},
        {std::numeric_limits<double>::quiet_NaN(), nanoseconds::zero()},
        // 2^63 ns is the first that does not fit; the largest double below it does.
        {9'223'372'036.854775808, nanoseconds::max()},
        {9'223'372'036.854774, nanoseconds(9'223'372'036'854'774'784)},
        {300 * 365.25 * 86'400, nanoseconds::max()},
        {infinity, nanoseconds::max()},
    };
    for (const auto& [seconds, expected] : cases)
        EXPECT_EQ(saturatingNanoseconds(Seconds(seconds)), expected) << seconds;
}

TEST(SaturatingTime, AddingStopsAtTheClocksEnds) {
    const TimePoint start{nanoseconds(1'000)};
    EXPECT_EQ(saturatingAdd(start, nanoseconds(5)), TimePoint{nanoseconds(1'005)});
    // The plain sum would pass the 64-bit maximum by 1000 ns, which is signed overflow.
    EXPECT_EQ(saturatingAdd(start, nanoseconds::max()), TimePoint::max());
    EXPECT_EQ(saturatingAdd(TimePoint::max(), nanoseconds(1)), TimePoint::max());
    EXPECT_EQ(saturatingAdd(TimePoint::min(), -nanoseconds(1)), TimePoint::min());
    EXPECT_EQ(saturatingAdd(start, -nanoseconds(5)), TimePoint{nanoseconds(995)});
}

}  // namespace
}  // namespace pivora::platform
