/*
 * Compares two UTC renderings of a time point with fixed strings: the ISO 8601 form ending in Z
 * and the form ending in a numeric +0000 offset. Both drop the fraction of a second instead of
 * rounding it.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "PivoraPlatform/DateFormatting.hpp"

namespace pivora::platform {
namespace {

using namespace std::chrono;

TEST(DateFormatting, WritesInternetDateAndTimeInUtcWithWholeSeconds) {
    struct Case {
        sys_time<milliseconds> time;
        const char* text;
    };
    // Rounding to nearest would show at 07:59:59.999, where it would carry through minutes and
    // hours to 08:00:00Z; the expected text stays at 07:59:59Z.
    const Case cases[] = {
        {sys_days{2026y / December / 18} + 7h + 3min + 10s, "2026-12-18T07:03:10Z"},
        {sys_days{2026y / December / 18} + 7h + 59min + 59s + 999ms, "2026-12-18T07:59:59Z"},
        {sys_days{1970y / January / 1}, "1970-01-01T00:00:00Z"},
        {sys_days{2024y / February / 29} + 23h + 59min + 59s, "2024-02-29T23:59:59Z"},
        // Before 1970 the fraction still rounds down, to the earlier second.
        {sys_days{1969y / December / 31} + 23h + 59min + 59s + 500ms, "1969-12-31T23:59:59Z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(iso8601String(c.time), c.text);
}

TEST(DateFormatting, DescribesADateInUtcAsTheStatusFileWritesIt) {
    EXPECT_EQ(dateDescription(sys_days{2026y / December / 18} + 7h + 3min + 10s + 999ms),
              "2026-12-18 07:03:10 +0000");
    EXPECT_EQ(dateDescription(sys_days{1970y / January / 1}), "1970-01-01 00:00:00 +0000");
}

}  // namespace
}  // namespace pivora::platform
