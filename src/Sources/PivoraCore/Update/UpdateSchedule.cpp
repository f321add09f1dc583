/*
 * Pure arithmetic on times the caller passes in: no clock is read and nothing is remembered, so
 * the caller must keep the last attempt itself.
 */
#include "PivoraCore/Update/UpdateSchedule.hpp"

#include <algorithm>

namespace pivora::UpdateSchedule {

namespace {

constexpr double minimumDelay = 60;
constexpr double maximumTolerance = 3600;

}  // namespace

bool shouldCheck(Trigger trigger, std::optional<double> lastAttempt, double now, bool enabled) {
    switch (trigger) {
        case Trigger::startup:
            return enabled;
        case Trigger::manual:
            return true;
        case Trigger::timer:
            return enabled && (!lastAttempt || now - *lastAttempt >= interval);
    }
    return false;
}

double nextDelay(std::optional<double> lastAttempt, double now) {
    if (!lastAttempt) return minimumDelay;
    // An attempt 604,000 s ago leaves 800 s; one 604,790 s ago leaves 10 s, raised to 60.
    return std::max(interval - (now - *lastAttempt), minimumDelay);
}

double timerTolerance(double delay) {
    return std::min(delay * 0.1, maximumTolerance);
}

}  // namespace pivora::UpdateSchedule
