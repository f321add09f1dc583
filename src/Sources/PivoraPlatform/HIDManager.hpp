// The HID manager: matches HID devices and their input values against tables of properties and
// reports arrivals, removals and values through callbacks on the run loop it is scheduled with.
// Reading input values needs the Input Monitoring permission, which is checked and requested here.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "PivoraPlatform/HIDDevice.hpp"

namespace pivora::platform {

class RunLoop;

// Results of the HID system's calls: 0 is success, anything else an error code.
using IOReturn = std::int32_t;
inline constexpr IOReturn kIOReturnSuccess = 0;
inline constexpr IOReturn kIOReturnNotOpen = static_cast<IOReturn>(0xe00002cdU);
inline constexpr IOReturn kIOReturnNotReady = static_cast<IOReturn>(0xe00002d8U);
inline constexpr IOReturn kIOReturnNotPermitted = static_cast<IOReturn>(0xe00002e2U);

// A matching table: property names and the integer each must have. A device matches
// "DeviceUsagePage" and "DeviceUsage" when one of its usage pairs has them, and any other key
// when it has an integer property of that name and value. An input value matches "UsagePage" and
// "Usage" of its element; it matches no other key. An empty table matches everything.
using HIDMatching = std::map<std::string, std::int64_t>;

class HIDManager {
  public:
    // `context` is the pointer given at registration (not retained).
    using DeviceCallback = void (*)(void* context, const HIDDeviceRef& device);
    // `sender` is the device that produced the value.
    using InputValueCallback = void (*)(void* context, const HIDDeviceRef& sender,
                                        const HIDValue& value);

    // A closed, unscheduled manager; without a running headless session it never opens.
    static std::shared_ptr<HIDManager> create();

    ~HIDManager();
    HIDManager(const HIDManager&) = delete;
    HIDManager& operator=(const HIDManager&) = delete;

    // Any of the tables matches. Until set, everything matches; an empty list matches nothing.
    // Set them before opening: a change is not applied to devices already reported.
    void setDeviceMatchingMultiple(std::vector<HIDMatching> tables);
    void setInputValueMatchingMultiple(std::vector<HIDMatching> tables);

    void registerDeviceMatchingCallback(DeviceCallback callback, void* context);
    void registerDeviceRemovalCallback(DeviceCallback callback, void* context);
    void registerInputValueCallback(InputValueCallback callback, void* context);

    // Callbacks run only while the manager is open and scheduled on the main run loop, where the
    // session serves its devices; the loop's single mode stands for every mode.
    void scheduleWithRunLoop(RunLoop& loop);
    void unscheduleFromRunLoop(RunLoop& loop);

    // Opens the manager. Devices already present are reported from the run loop afterwards.
    // Fails with kIOReturnNotPermitted without Input Monitoring, kIOReturnNotReady without a
    // session, or the code the session's "hidOpenResult" names; a failed open leaves it closed.
    IOReturn open();
    // No more callbacks. kIOReturnNotOpen when it was not open.
    IOReturn close();
    bool isOpen() const;

    struct Impl;

  private:
    explicit HIDManager(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;  // shared with the session, which holds it weakly
};

// The kinds of access the HID system grants: posting events (Accessibility) and listening to
// input (Input Monitoring).
enum class HIDRequestType : std::uint32_t { postEvent = 0, listenEvent = 1 };
enum class HIDAccessType : std::uint32_t { granted = 0, denied = 1, unknown = 2 };

// The current access, read from the session's system state, afresh for each request the session
// serves: unknown until the user was asked, denied after that until granted. No side effects.
HIDAccessType hidCheckAccess(HIDRequestType type);
// Whether access is granted. When it is not and the user was never asked, the system's prompt is
// shown once (the session records it); the user answers later, in the settings.
bool hidRequestAccess(HIDRequestType type);

}  // namespace pivora::platform
