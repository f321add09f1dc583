// The device chosen for one scroll event, and why.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "PivoraCore/Scroll/DeviceKind.hpp"

namespace pivora {

enum class AttributionReason {
    wheelActivity,
    anyActivity,
    gestureActivity,
    soleGestureDevice,
    phasedFromWheelDevice,
    latch,
    recentFallback,
    soleWheelDevice,
    heuristic,
};

// The raw value, equal to the case name; shown in the menu and written to the CSV log.
constexpr std::string_view rawValue(AttributionReason reason) {
    switch (reason) {
        case AttributionReason::wheelActivity:
            return "wheelActivity";
        case AttributionReason::anyActivity:
            return "anyActivity";
        case AttributionReason::gestureActivity:
            return "gestureActivity";
        case AttributionReason::soleGestureDevice:
            return "soleGestureDevice";
        case AttributionReason::phasedFromWheelDevice:
            return "phasedFromWheelDevice";
        case AttributionReason::latch:
            return "latch";
        case AttributionReason::recentFallback:
            return "recentFallback";
        case AttributionReason::soleWheelDevice:
            return "soleWheelDevice";
        case AttributionReason::heuristic:
            return "heuristic";
    }
    return "heuristic";
}

struct Attribution {
    std::optional<std::string> deviceKey;  // absent when no device could be named
    DeviceKind kind = DeviceKind::wheelMouse;
    AttributionReason reason = AttributionReason::heuristic;
    std::optional<double> lagMs;  // only for the reasons based on recent input

    bool operator==(const Attribution&) const = default;
};

}  // namespace pivora
