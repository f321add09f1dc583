// The texts of the status menu that depend on the live state: the permission line, each device's
// title, tooltip and automatic choice, the last scroll, and the order the devices are listed in.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "PivoraCore/Scroll/DeviceInfo.hpp"
#include "PivoraCore/Scroll/Engine.hpp"
#include "PivoraCore/Scroll/OverrideMode.hpp"
#include "PivoraCore/Scroll/ScrollDirection.hpp"

namespace pivora::MenuTexts {

// "Natural" or "Traditional".
std::string directionWord(ScrollDirection direction);

// "  Accessibility: granted   Input Monitoring: MISSING" and the like.
std::string permissionLine(bool accessibility, bool inputMonitoring);

// "<name> — Traditional", with " (override)" when `mode` is not automatic.
std::string deviceTitle(const DeviceInfo& device, OverrideMode mode);

// "<kind>, <transport label>, <key>".
std::string deviceToolTip(const DeviceInfo& device);

// The title of a device's override item for `mode`: "Auto (Traditional for mouse)",
// "Natural" or "Traditional".
std::string overrideTitle(DeviceKind kind, OverrideMode mode);

// "Last scroll: <device> (<reason>, 12 ms)"; the lag part only when there is a lag.
std::string lastScrollLine(const Engine::LastEvent& last);

// The devices by name in the plain, non-localized order; equal names keep their order.
std::vector<DeviceInfo> sortedByName(std::vector<DeviceInfo> devices);

}  // namespace pivora::MenuTexts
