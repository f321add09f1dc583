// The scroll-wheel event's field numbers, and the two things done with them: reading what the
// attributor needs and negating the deltas.
#pragma once

#include <array>
#include <cstdint>

#include "PivoraCore/Scroll/ScrollSample.hpp"

namespace pivora::platform {
class Event;
}

namespace pivora::ScrollFields {

// Deltas by axis (vertical, horizontal, third): lines and points as integers, fixed-point as
// doubles.
inline constexpr std::array<int, 3> intAxes{11, 12, 13};
inline constexpr std::array<int, 3> fixedAxes{93, 94, 95};
inline constexpr std::array<int, 3> pointAxes{96, 97, 98};
inline constexpr int phase = 99;
inline constexpr int momentum = 123;
inline constexpr int continuous = 88;  // non-zero for trackpad-style continuous scrolling

// The event's phases and continuity at `timeNs`. Never fails.
ScrollSample sample(const platform::Event& event, std::uint64_t timeNs);
// The same at the current monotonic time.
ScrollSample sample(const platform::Event& event);

// Negates the nine deltas in place (0.0 becomes -0.0). The smallest 64-bit integer has no
// negation and becomes the largest. Never fails.
void invert(platform::Event& event);

}  // namespace pivora::ScrollFields
