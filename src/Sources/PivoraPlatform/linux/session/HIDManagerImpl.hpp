// What a HID manager is inside the session: shared by the HIDManager handle and the session's
// device table.
#pragma once

#include <algorithm>
#include <optional>
#include <vector>

#include "PivoraPlatform/HIDManager.hpp"
#include "PivoraPlatform/RunLoop.hpp"
#include "PivoraPlatform/RunLoopSource.hpp"

namespace pivora::platform {

struct HIDManager::Impl {
    std::optional<std::vector<HIDMatching>> deviceMatching;  // nothing: every device
    std::optional<std::vector<HIDMatching>> valueMatching;   // nothing: every value
    DeviceCallback matched = nullptr;
    void* matchedContext = nullptr;
    DeviceCallback removed = nullptr;
    void* removedContext = nullptr;
    InputValueCallback input = nullptr;
    void* inputContext = nullptr;
    RunLoopSource schedule;  // the loops the manager is scheduled with
    bool open = false;
    std::vector<HIDDeviceRef> reported;  // devices the matched callback was told of

    bool isActive() const { return open && schedule.isScheduledOn(RunLoop::main()); }
    bool hasReported(const HIDDeviceRef& device) const {
        return std::find(reported.begin(), reported.end(), device) != reported.end();
    }
    bool matchesDevice(const HIDDevice& device) const;
    bool matchesValue(const HIDElement& element) const;
};

}  // namespace pivora::platform
