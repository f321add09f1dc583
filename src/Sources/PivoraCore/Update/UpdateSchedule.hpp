// When the automatic update check is due. Times are seconds since 1970; delays are seconds.
#pragma once

#include <optional>

namespace pivora::UpdateSchedule {

// Seven days between automatic checks.
inline constexpr double interval = 604'800;

enum class Trigger { startup, timer, manual };

// Whether a check of this trigger runs: at start-up when enabled, always when the user asks, and
// on the timer when enabled and no check began within the last interval. Never fails.
bool shouldCheck(Trigger trigger, std::optional<double> lastAttempt, double now, bool enabled);

// The wait before the next timer tick: what is left of the interval, but at least 60 s (also
// when nothing was ever attempted). Never fails.
double nextDelay(std::optional<double> lastAttempt, double now);

// The lateness the timer of that delay allows: a tenth of it, at most an hour.
double timerTolerance(double delay);

}  // namespace pivora::UpdateSchedule
