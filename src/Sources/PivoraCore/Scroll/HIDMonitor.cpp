/*
 * Keeps the attributor supplied with devices and their input times, as the HID manager reports
 * them through callbacks on the main run loop. Each accepted device reference is mapped to a key,
 * and references sharing a key are counted, so a device with several interfaces is added once and
 * removed with the last of them. Input from a reference that was not accepted is dropped. Stopping
 * empties these tables and the attributor's devices alike.
 */
#include "PivoraCore/Scroll/HIDMonitor.hpp"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

#include "PivoraCore/Diagnostics/DiagnosticsCenter.hpp"
#include "PivoraPlatform/HIDManager.hpp"
#include "PivoraPlatform/RunLoop.hpp"

namespace pivora {

namespace {

using platform::HIDMatching;

// HID usage pages and usages; a usage number has a meaning only within its page, so the tests
// below compare the two together.
constexpr std::uint32_t kGenericDesktop = 1, kConsumer = 12, kDigitizer = 13;
constexpr std::uint32_t kX = 0x30, kY = 0x31, kWheel = 0x38, kPan = 0x238;

// Mice, pointers, keyboards (which may carry a touch pad), touch screens and touch pads.
const std::vector<HIDMatching> kDeviceMatching = {
    {{"DeviceUsagePage", kGenericDesktop}, {"DeviceUsage", 2}},
    {{"DeviceUsagePage", kGenericDesktop}, {"DeviceUsage", 1}},
    {{"DeviceUsagePage", kGenericDesktop}, {"DeviceUsage", 6}},
    {{"DeviceUsagePage", kDigitizer}, {"DeviceUsage", 4}},
    {{"DeviceUsagePage", kDigitizer}, {"DeviceUsage", 5}},
};
// Restricts the delivered values to movement and scrolling, so that a click or a key press does
// not count as recent input of a device.
const std::vector<HIDMatching> kValueMatching = {
    {{"UsagePage", kGenericDesktop}, {"Usage", kX}},
    {{"UsagePage", kGenericDesktop}, {"Usage", kY}},
    {{"UsagePage", kGenericDesktop}, {"Usage", kWheel}},
    {{"UsagePage", kConsumer}, {"Usage", kPan}},
};

// Horizontal panning sits on another page but counts as wheel input as well.
bool isWheel(std::uint32_t page, std::uint32_t usage) {
    return (page == kGenericDesktop && usage == kWheel) || (page == kConsumer && usage == kPan);
}

// Broader than the value matching above: an element on the digitizer page qualifies its device
// whatever its usage.
bool isPointerData(const platform::HIDElement& element) {
    const auto page = element.usagePage(), usage = element.usage();
    return (page == kGenericDesktop && (usage == kX || usage == kY || usage == kWheel)) ||
           (page == kConsumer && usage == kPan) || page == kDigitizer;
}

// The 32-bit pattern in lower-case hexadecimal without leading zeros: "2c5", "e00002e2".
std::string hexadecimal(platform::IOReturn result) {
    // Eight digits hold 32 bits and to_chars writes no terminator, so the conversion cannot run
    // out of room; the unsigned cast keeps a minus sign out.
    char text[8];
    const auto end =
        std::to_chars(text, text + sizeof text, static_cast<std::uint32_t>(result), 16);
    return std::string(text, end.ptr);
}

}  // namespace

HIDMonitor::HIDMonitor(std::shared_ptr<Attributor> attributor, DiagnosticsCenter* center,
                       TimeSource clock)
    : attributor_(std::move(attributor)), center_(center), clock_(std::move(clock)) {}

// The manager holds a raw pointer to this object, so it must be detached before the object goes.
// Unlike stop(), this leaves the attributor's devices alone and does not call the change listener.
HIDMonitor::~HIDMonitor() {
    if (!manager_) return;
    manager_->unscheduleFromRunLoop(platform::RunLoop::main());
    manager_->close();
}

bool HIDMonitor::accessGranted() {
    return platform::hidCheckAccess(platform::HIDRequestType::listenEvent) ==
           platform::HIDAccessType::granted;
}

bool HIDMonitor::requestAccess() {
    return platform::hidRequestAccess(platform::HIDRequestType::listenEvent);
}

void HIDMonitor::start() {
    // A second call does nothing, even after a failed open; only stop() makes a new attempt
    // possible.
    if (manager_) return;
    manager_ = platform::HIDManager::create();
    manager_->setDeviceMatchingMultiple(kDeviceMatching);
    manager_->setInputValueMatchingMultiple(kValueMatching);
    // The raw pointer comes back as the context of each callback, so the monitor must not move
    // while the manager is in use.
    manager_->registerDeviceMatchingCallback(&HIDMonitor::matchedCallback, this);
    manager_->registerDeviceRemovalCallback(&HIDMonitor::removedCallback, this);
    manager_->registerInputValueCallback(&HIDMonitor::valueCallback, this);
    manager_->scheduleWithRunLoop(platform::RunLoop::main());
    // Kept after a failure too: the permission or the HID system will not change its mind
    // within this run, and one report is enough.
    if (const auto result = manager_->open(); result != platform::kIOReturnSuccess)
        center().record(DiagCode::hidOpenFailed, "IOReturn " + hexadecimal(result));
}

// The manager is detached before the tables are cleared, so that no callback can fill them again.
void HIDMonitor::stop() {
    if (!manager_) return;
    manager_->unscheduleFromRunLoop(platform::RunLoop::main());
    manager_->close();
    manager_.reset();
    keyForDevice_.clear();
    refCount_.clear();
    // The list is a copy, which allows removal during the loop. It covers all devices in the
    // attributor, including those added by other means.
    for (const auto& info : attributor_->connected())
        attributor_->deviceRemoved(info.key());
    devicesChanged();
}

int HIDMonitor::refCount(std::string_view key) const {
    const auto found = refCount_.find(key);
    return found == refCount_.end() ? 0 : found->second;
}

// Missing numbers become 0, while a missing serial stays absent so that the key falls back to the
// location.
DeviceInfo HIDMonitor::makeInfo(const platform::HIDDevice& device) {
    return DeviceInfo(device.stringProperty("Product").value_or("Unknown device"),
                      device.integerProperty("VendorID").value_or(0),
                      device.integerProperty("ProductID").value_or(0),
                      device.stringProperty("Transport").value_or(""),
                      device.stringProperty("SerialNumber"),
                      device.integerProperty("LocationID").value_or(0));
}

bool HIDMonitor::carriesPointerData(const platform::HIDDevice& device) {
    // A device that cannot list its elements gets the benefit of the doubt.
    const auto& elements = device.copyMatchingElements();
    if (!elements) return true;
    // A list that is present but empty rejects the device, unlike an absent one.
    return std::any_of(elements->begin(), elements->end(), isPointerData);
}

// The manager's callbacks: nothing may unwind into the HID system.
void HIDMonitor::matchedCallback(void* context, const platform::HIDDeviceRef& device) {
    try {
        static_cast<HIDMonitor*>(context)->added(device);
    } catch (...) {
    }
}

void HIDMonitor::removedCallback(void* context, const platform::HIDDeviceRef& device) {
    try {
        static_cast<HIDMonitor*>(context)->removed(device);
    } catch (...) {
    }
}

void HIDMonitor::valueCallback(void* context, const platform::HIDDeviceRef& sender,
                               const platform::HIDValue& value) {
    try {
        static_cast<HIDMonitor*>(context)->input(sender, value);
    } catch (...) {
    }
}

void HIDMonitor::added(const platform::HIDDeviceRef& device) {
    if (!device || !carriesPointerData(*device)) return;
    DeviceInfo info = makeInfo(*device);
    // The device is reported but still accepted, with a key that begins "0:0:".
    if (info.vendorID() == 0 && info.productID() == 0)
        center().record(DiagCode::deviceDetectionError, "device without vendor/product id");
    keyForDevice_[device] = info.key();
    // A new key starts from 0. With two interfaces the count reaches 2, the first removal lowers
    // it to 1 and the device stays known, and the second removal forgets it.
    ++refCount_[info.key()];
    // Another interface of a known device leaves the first one's description in place.
    if (!attributor_->info(info.key())) attributor_->deviceAdded(info);
    devicesChanged();
}

void HIDMonitor::removed(const platform::HIDDeviceRef& device) {
    const auto found = keyForDevice_.find(device);
    if (found == keyForDevice_.end()) return;
    // Taken out before the erase destroys the stored string, as the key is still needed below.
    const std::string key = std::move(found->second);
    keyForDevice_.erase(found);
    const auto count = refCount_.find(key);
    // A key without a count is treated as having one interface, so 0 remain and the device is
    // forgotten.
    const int remaining = (count == refCount_.end() ? 1 : count->second) - 1;
    if (remaining > 0) {
        count->second = remaining;
    } else {
        if (count != refCount_.end()) refCount_.erase(count);
        attributor_->deviceRemoved(key);
    }
    devicesChanged();
}

void HIDMonitor::input(const platform::HIDDeviceRef& sender, const platform::HIDValue& value) {
    if (!sender) return;
    const auto found = keyForDevice_.find(sender);
    if (found == keyForDevice_.end()) return;
    const auto page = value.element().usagePage(), usage = value.element().usage();
    const std::int64_t v = value.integerValue();
    // A zero value must not refresh the device's input time, or a device at rest could be taken
    // for the source of a scroll.
    if (v == 0) return;
    // This is the time of handling, read from the monitor's own clock rather than from the HID
    // value.
    const std::uint64_t t = clock_();
    attributor_->recordActivity(found->second, isWheel(page, usage), t);
    if (onRawValue_) onRawValue_(found->second, page, usage, v, t);
}

// Runs after the tables and the attributor are updated, so the listener sees the new state; it
// also runs when only an interface came or went.
void HIDMonitor::devicesChanged() {
    if (onDevicesChanged_) onDevicesChanged_();
}

// Looked up at each report, so the shared center is not touched until there is something to
// record.
DiagnosticsCenter& HIDMonitor::center() {
    return center_ ? *center_ : DiagnosticsCenter::shared();
}

}  // namespace pivora
