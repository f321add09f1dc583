// Watches the HID pointing devices: registers each arriving device with the attributor under its
// key (several interfaces of one device count as one), unregisters it when its last interface
// leaves, and records the time of every non-zero pointer, wheel or pan value so that scroll
// events can be matched to devices. Main thread only, no locks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "PivoraCore/Scroll/Attributor.hpp"
#include "PivoraCore/Scroll/DeviceInfo.hpp"
#include "PivoraCore/Support/Clock.hpp"
#include "PivoraPlatform/HIDDevice.hpp"

namespace pivora::platform {
class HIDManager;
}

namespace pivora {

class DiagnosticsCenter;

class HIDMonitor {
  public:
    // (device key, usage page, usage, value, monotonic time) of each recorded input value.
    using RawValueHook =
        std::function<void(const std::string& key, std::uint32_t usagePage, std::uint32_t usage,
                           std::int64_t value, std::uint64_t timeNs)>;

    // Not started. Problems go to `center`, or to the shared center when null; activity times
    // come from `clock`.
    explicit HIDMonitor(std::shared_ptr<Attributor> attributor, DiagnosticsCenter* center = nullptr,
                        TimeSource clock = monotonicNs);
    // Closes the manager without calling the hooks or touching the attributor.
    ~HIDMonitor();
    HIDMonitor(const HIDMonitor&) = delete;
    HIDMonitor& operator=(const HIDMonitor&) = delete;

    // Whether Input Monitoring is granted. No side effects.
    static bool accessGranted();
    // Asks for Input Monitoring; the platform may show its prompt. True when granted already.
    static bool requestAccess();

    // Creates, schedules and opens the HID manager; devices already present arrive from the run
    // loop. A failed open is reported once and the manager kept, so it is not retried. No effect
    // when started.
    void start();
    // Closes the manager and unregisters every device of the attributor. No effect when stopped.
    void stop();
    bool isStarted() const { return manager_ != nullptr; }

    // Called after the set of devices may have changed.
    void setOnDevicesChanged(std::function<void()> hook) { onDevicesChanged_ = std::move(hook); }
    void setOnRawValue(RawValueHook hook) { onRawValue_ = std::move(hook); }

    Attributor& attributor() { return *attributor_; }
    // How many interfaces of the device with `key` are present; 0 for an unknown key.
    int refCount(std::string_view key) const;

    // The device's identity from its properties; a missing property, or one of another type,
    // takes its default ("Unknown device", 0, empty, no serial). Never fails.
    static DeviceInfo makeInfo(const platform::HIDDevice& device);

  private:
    static bool carriesPointerData(const platform::HIDDevice& device);

    static void matchedCallback(void* context, const platform::HIDDeviceRef& device);
    static void removedCallback(void* context, const platform::HIDDeviceRef& device);
    static void valueCallback(void* context, const platform::HIDDeviceRef& sender,
                              const platform::HIDValue& value);
    void added(const platform::HIDDeviceRef& device);
    void removed(const platform::HIDDeviceRef& device);
    void input(const platform::HIDDeviceRef& sender, const platform::HIDValue& value);
    void devicesChanged();
    DiagnosticsCenter& center();

    std::shared_ptr<Attributor> attributor_;
    std::function<void()> onDevicesChanged_;
    RawValueHook onRawValue_;
    std::shared_ptr<platform::HIDManager> manager_;
    // The manager passes one reference per interface for its whole life.
    std::unordered_map<platform::HIDDeviceRef, std::string> keyForDevice_;
    std::map<std::string, int, std::less<>> refCount_;
    DiagnosticsCenter* center_;
    TimeSource clock_;
};

}  // namespace pivora
