// The kind of a pointing device; it decides the device's default scroll direction.
#pragma once

#include <string_view>

namespace pivora {

enum class DeviceKind { wheelMouse, magicMouse, trackpad, unknown };

// The raw value, equal to the case name ("wheelMouse"); shown in the menu and the CSV log.
constexpr std::string_view rawValue(DeviceKind kind) {
    switch (kind) {
        case DeviceKind::wheelMouse:
            return "wheelMouse";
        case DeviceKind::magicMouse:
            return "magicMouse";
        case DeviceKind::trackpad:
            return "trackpad";
        case DeviceKind::unknown:
            return "unknown";
    }
    return "unknown";
}

// Touch surfaces: they scroll through gestures with phases rather than wheel clicks.
constexpr bool isGestureDevice(DeviceKind kind) {
    return kind == DeviceKind::magicMouse || kind == DeviceKind::trackpad;
}

}  // namespace pivora
