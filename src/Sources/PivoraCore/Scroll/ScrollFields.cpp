/*
 * Reads the phases of a scroll event into a sample and turns the event round by negating its
 * deltas in place. Both work on the caller's event through its numbered fields and keep no state.
 */
#include "PivoraCore/Scroll/ScrollFields.hpp"

#include <limits>

#include "PivoraCore/Support/Clock.hpp"
#include "PivoraPlatform/Event.hpp"

namespace pivora::ScrollFields {

namespace {

// The largest value is the nearest to the true negation, and it keeps the axis turned the same
// way as the other eight.
std::int64_t negated(std::int64_t value) {
    return value == std::numeric_limits<std::int64_t>::min()
               ? std::numeric_limits<std::int64_t>::max()
               : -value;
}

}  // namespace

ScrollSample sample(const platform::Event& event, std::uint64_t timeNs) {
    return ScrollSample{timeNs, event.integerValueField(phase), event.integerValueField(momentum),
                        event.integerValueField(continuous) != 0};
}

ScrollSample sample(const platform::Event& event) {
    return sample(event, monotonicNs());
}

// All nine deltas are read before the first write, because setting a line delta makes the platform
// recompute the fixed-point and point deltas of its axis. Lines are therefore written first and
// the exact values after them: 3, 2.5 and 25 become -3, -2.5 and -25.
void invert(platform::Event& event) {
    std::array<std::int64_t, 3> lines{};
    std::array<double, 3> fixed{};
    std::array<std::int64_t, 3> points{};
    for (std::size_t i = 0; i < 3; ++i) {
        lines[i] = event.integerValueField(intAxes[i]);
        fixed[i] = event.doubleValueField(fixedAxes[i]);
        points[i] = event.integerValueField(pointAxes[i]);
    }
    for (std::size_t i = 0; i < 3; ++i)
        event.setIntegerValueField(intAxes[i], negated(lines[i]));
    for (std::size_t i = 0; i < 3; ++i)
        event.setDoubleValueField(fixedAxes[i], -fixed[i]);
    for (std::size_t i = 0; i < 3; ++i)
        event.setIntegerValueField(pointAxes[i], negated(points[i]));
}

}  // namespace pivora::ScrollFields
