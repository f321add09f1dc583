// The fixed direction rules: a kind's default, the user's override, and when to flip.
#pragma once

#include "PivoraCore/Scroll/DeviceKind.hpp"
#include "PivoraCore/Scroll/OverrideMode.hpp"
#include "PivoraCore/Scroll/ScrollDirection.hpp"

namespace pivora::Policy {

// Touch surfaces scroll naturally; wheels, and devices we cannot place, traditionally.
constexpr ScrollDirection defaultDirection(DeviceKind kind) {
    return isGestureDevice(kind) ? ScrollDirection::natural : ScrollDirection::traditional;
}

constexpr ScrollDirection desired(DeviceKind kind, OverrideMode override) {
    switch (override) {
        case OverrideMode::natural:
            return ScrollDirection::natural;
        case OverrideMode::traditional:
            return ScrollDirection::traditional;
        case OverrideMode::automatic:
            break;
    }
    return defaultDirection(kind);
}

// The system applies one direction to every event; flip when this device wants the other one.
constexpr bool needsFlip(ScrollDirection desired, bool systemIsNatural) {
    return systemIsNatural != (desired == ScrollDirection::natural);
}

}  // namespace pivora::Policy
