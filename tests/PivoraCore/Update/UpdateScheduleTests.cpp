/*
 * Checks the weekly update schedule as pure arithmetic: the time of the last attempt and a fixed
 * present go in, and a delay, a tolerance or a yes or no comes out. No clock is read and no timer
 * runs, so the limits can be tested to the second.
 */
#include <gtest/gtest.h>

#include <optional>

#include "PivoraCore/Update/UpdateSchedule.hpp"

namespace pivora {
namespace {

using UpdateSchedule::Trigger;

constexpr double now = 1'800'000'000;
constexpr double day = 86'400;

struct Due {
    const char* name;
    std::optional<double> lastAttempt;
    double delay;
    double tolerance;
    bool timerDue;  // with automatic updates on
};

TEST(UpdateSchedule, DelayToleranceAndTimerDecision) {
    // The delay is what remains of seven days, raised to 60 s when less is left. An attempt 6 days
    // 23:59:30 ago leaves 30 s, so the delay is 60 and the timer is not yet due. One an hour ahead
    // gives 604'800 + 3600 = 608'400.
    const Due cases[] = {
        {"8 days ago", now - 8 * day, 60, 6, true},
        {"1 day ago", now - day, 518'400, 3600, false},
        {"6 days 23:59:30 ago", now - (7 * day - 30), 60, 6, false},
        {"exactly 7 days ago", now - 7 * day, 60, 6, true},
        {"an hour in the future", now + 3600, 608'400, 3600, false},
        {"never", std::nullopt, 60, 6, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double delay = UpdateSchedule::nextDelay(c.lastAttempt, now);
        EXPECT_DOUBLE_EQ(delay, c.delay);
        EXPECT_DOUBLE_EQ(UpdateSchedule::timerTolerance(delay), c.tolerance);
        EXPECT_EQ(UpdateSchedule::shouldCheck(Trigger::timer, c.lastAttempt, now, true),
                  c.timerDue);
        // Switched off, the timer never checks.
        EXPECT_FALSE(UpdateSchedule::shouldCheck(Trigger::timer, c.lastAttempt, now, false));
    }
}

TEST(UpdateSchedule, StartupFollowsTheSettingAndManualAlwaysChecks) {
    struct Row {
        Trigger trigger;
        bool enabled;
        bool checks;
    };
    const Row rows[] = {
        {Trigger::startup, true, true},
        {Trigger::startup, false, false},
        {Trigger::manual, true, true},
        {Trigger::manual, false, true},
    };
    for (const auto& row : rows) {
        // Doubling the trigger leaves the low bit for the setting, so each row has its own number.
        SCOPED_TRACE(static_cast<int>(row.trigger) * 2 + row.enabled);
        // The last attempt does not matter to either: just now, or never.
        EXPECT_EQ(UpdateSchedule::shouldCheck(row.trigger, now, now, row.enabled), row.checks);
        EXPECT_EQ(UpdateSchedule::shouldCheck(row.trigger, std::nullopt, now, row.enabled),
                  row.checks);
    }
}

TEST(UpdateSchedule, IntervalIsSevenDays) {
    EXPECT_DOUBLE_EQ(UpdateSchedule::interval, 7 * day);
    // A long delay is capped at an hour of tolerance; a short one allows a tenth.
    EXPECT_DOUBLE_EQ(UpdateSchedule::timerTolerance(UpdateSchedule::interval), 3600);
    // 36'000 is where a tenth first reaches the cap.
    EXPECT_DOUBLE_EQ(UpdateSchedule::timerTolerance(36'000), 3600);
    EXPECT_DOUBLE_EQ(UpdateSchedule::timerTolerance(35'000), 3500);
}

}  // namespace
}  // namespace pivora
