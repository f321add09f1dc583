/*
 * Checks the event's two sparse field tables, one for integers and one for doubles: what is
 * written reads back exactly, unset fields read as zero, and field numbers outside the range have
 * no effect.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "PivoraPlatform/Event.hpp"

namespace pivora::platform {
namespace {

TEST(Event, FieldsReadBackWhatWasWrittenAndZeroOtherwise) {
    Event event;
    EXPECT_EQ(event.type(), EventType::scrollWheel);
    EXPECT_EQ(event.integerValueField(11), 0);
    EXPECT_EQ(event.doubleValueField(93), 0.0);
    event.setIntegerValueField(11, std::numeric_limits<std::int64_t>::min());
    // A comparison with 0.0 would also accept a lost sign, so the sign bit is read instead.
    event.setDoubleValueField(93, -0.0);
    EXPECT_EQ(event.integerValueField(11), std::numeric_limits<std::int64_t>::min());
    EXPECT_TRUE(std::signbit(event.doubleValueField(93)));
    EXPECT_EQ(event.integerFields(), (std::map<int, std::int64_t>{{11, INT64_MIN}}));
    EXPECT_EQ(event.doubleFields().size(), 1u);
}

TEST(Event, FieldNumbersOutOfRangeAreIgnored) {
    Event event(EventType::tapDisabledByTimeout);
    // Tries one below the first valid number, the first one past the end, and one far beyond it.
    for (int field : {-1, Event::kFieldCount, 100000}) {
        event.setIntegerValueField(field, 5);
        event.setDoubleValueField(field, 5.0);
        EXPECT_EQ(event.integerValueField(field), 0);
        EXPECT_EQ(event.doubleValueField(field), 0.0);
    }
    EXPECT_TRUE(event.integerFields().empty());
    EXPECT_EQ(event.type(), EventType::tapDisabledByTimeout);
}

}  // namespace
}  // namespace pivora::platform
