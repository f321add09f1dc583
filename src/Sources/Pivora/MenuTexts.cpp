/*
 * Composes the menu's texts from the values handed in and keeps no state, so the same input can be
 * formatted again at every opening. Titles and override items both take their words from
 * directionWord, which keeps a direction spelled alike in the device's entry and its submenu.
 */
#include "Pivora/MenuTexts.hpp"

#include <algorithm>
#include <cstdio>

#include "PivoraCore/Scroll/Policy.hpp"
#include "PivoraPlatform/StringOrdering.hpp"

namespace pivora::MenuTexts {

namespace {

// The kind as the automatic item names it: wheel mice are plainly "mouse".
std::string kindLabel(DeviceKind kind) {
    return kind == DeviceKind::wheelMouse ? "mouse" : std::string(rawValue(kind));
}

}  // namespace

std::string directionWord(ScrollDirection direction) {
    return direction == ScrollDirection::natural ? "Natural" : "Traditional";
}

std::string permissionLine(bool accessibility, bool inputMonitoring) {
    return std::string("  Accessibility: ") + (accessibility ? "granted" : "MISSING") +
           "   Input Monitoring: " + (inputMonitoring ? "granted" : "MISSING");
}

std::string deviceTitle(const DeviceInfo& device, OverrideMode mode) {
    // Policy settles the direction from kind and mode together, so an automatic device also shows
    // a definite direction.
    std::string title =
        device.name() + " \u2014 " + directionWord(Policy::desired(device.kind(), mode));
    if (mode != OverrideMode::automatic) title += " (override)";
    return title;
}

std::string deviceToolTip(const DeviceInfo& device) {
    return std::string(rawValue(device.kind())) + ", " + device.transportLabel() + ", " +
           device.key();
}

std::string overrideTitle(DeviceKind kind, OverrideMode mode) {
    switch (mode) {
        case OverrideMode::automatic:
            return "Auto (" + directionWord(Policy::defaultDirection(kind)) + " for " +
                   kindLabel(kind) + ")";
        case OverrideMode::natural:
            return directionWord(ScrollDirection::natural);
        case OverrideMode::traditional:
            return directionWord(ScrollDirection::traditional);
    }
    // Reached only by a value outside the three modes. Without a default case, a compiler can warn
    // when a new mode is not handled above.
    return {};
}

std::string lastScrollLine(const Engine::LastEvent& last) {
    std::string lag;
    // Rounded to whole milliseconds: 12.4 gives ", 12 ms" and 0.3 still gives ", 0 ms". Only an
    // absent lag drops the part.
    if (last.attribution.lagMs) {
        char text[64];
        std::snprintf(text, sizeof text, ", %.0f ms", *last.attribution.lagMs);
        lag = text;
    }
    return "Last scroll: " + last.name + " (" + std::string(rawValue(last.attribution.reason)) +
           lag + ")";
}

std::vector<DeviceInfo> sortedByName(std::vector<DeviceInfo> devices) {
    // A stable sort keeps two devices of the same name from trading places because of the sort
    // itself.
    std::stable_sort(devices.begin(), devices.end(), [](const DeviceInfo& a, const DeviceInfo& b) {
        return platform::precedesInPlainOrder(a.name(), b.name());
    });
    return devices;
}

}  // namespace pivora::MenuTexts
