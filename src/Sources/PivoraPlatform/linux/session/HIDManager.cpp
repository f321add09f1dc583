/*
 * Decides which devices and input values a HID manager matches, and keeps its state in an Impl
 * shared with the session's device table. A subject passes when one table fits, and a table fits
 * when all its entries do. A manager is active once it is both open and scheduled on the main run
 * loop. The two steps may come in either order, since each ends by trying to queue the report of
 * devices already present.
 */
#include "PivoraPlatform/HIDManager.hpp"

#include <utility>

#include "PivoraPlatform/linux/session/HIDManagerImpl.hpp"
#include "PivoraPlatform/linux/session/HeadlessSessionImpl.hpp"
#include "PivoraPlatform/linux/session/SystemState.hpp"

namespace pivora::platform {

namespace {

bool deviceMatchesTable(const HIDDevice& device, const HIDMatching& table) {
    const auto page = table.find("DeviceUsagePage");
    const auto usage = table.find("DeviceUsage");
    if (page != table.end() || usage != table.end()) {
        // Page and usage must match within one pair; a key missing from the table accepts any
        // number. With the pairs (1, 6) and (12, 1), a table asking for page 1 and usage 1 fails,
        // although both numbers occur.
        bool pairFound = false;
        for (const auto& pair : device.usagePairs()) {
            if ((page == table.end() || page->second == pair.usagePage()) &&
                (usage == table.end() || usage->second == pair.usage()))
                pairFound = true;
        }
        if (!pairFound) return false;
    }
    for (const auto& [key, wanted] : table) {
        if (key == "DeviceUsagePage" || key == "DeviceUsage") continue;
        // A property the device lacks gives nullopt, which differs from every wanted number, so
        // the table fails.
        if (device.integerProperty(key) != wanted) return false;
    }
    return true;
}

// An empty table matches every value, as the loop finds nothing to refuse.
bool valueMatchesTable(const HIDElement& element, const HIDMatching& table) {
    for (const auto& [key, wanted] : table) {
        std::int64_t actual = 0;
        if (key == "UsagePage") {
            actual = element.usagePage();
        } else if (key == "Usage") {
            actual = element.usage();
        } else {
            return false;  // a value has no other property to match
        }
        if (actual != wanted) return false;
    }
    return true;
}

template <typename Subject, typename Test>
bool matchesAny(const std::optional<std::vector<HIDMatching>>& tables, const Subject& subject,
                Test test) {
    // Tables never set mean no filter, while an empty list that was set matches nothing, because
    // the loop below has no table to try.
    if (!tables) return true;
    for (const auto& table : *tables) {
        if (test(subject, table)) return true;
    }
    return false;
}

}  // namespace

bool HIDManager::Impl::matchesDevice(const HIDDevice& device) const {
    return matchesAny(deviceMatching, device, deviceMatchesTable);
}

bool HIDManager::Impl::matchesValue(const HIDElement& element) const {
    return matchesAny(valueMatching, element, valueMatchesTable);
}

std::shared_ptr<HIDManager> HIDManager::create() {
    auto impl = std::make_shared<Impl>();
    // With no session the manager is still created but joins no device table, and open() answers
    // kIOReturnNotReady.
    if (auto* session = HeadlessSession::current()) session->impl().hid.addManager(impl);
    return std::shared_ptr<HIDManager>(new HIDManager(std::move(impl)));
}

HIDManager::HIDManager(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

HIDManager::~HIDManager() {
    close();
}

// Replaces the earlier tables as a whole. No report is queued from here, unlike in open() and
// scheduleWithRunLoop().
void HIDManager::setDeviceMatchingMultiple(std::vector<HIDMatching> tables) {
    impl_->deviceMatching = std::move(tables);
}

void HIDManager::setInputValueMatchingMultiple(std::vector<HIDMatching> tables) {
    impl_->valueMatching = std::move(tables);
}

void HIDManager::registerDeviceMatchingCallback(DeviceCallback callback, void* context) {
    impl_->matched = callback;
    impl_->matchedContext = context;
}

void HIDManager::registerDeviceRemovalCallback(DeviceCallback callback, void* context) {
    impl_->removed = callback;
    impl_->removedContext = context;
}

void HIDManager::registerInputValueCallback(InputValueCallback callback, void* context) {
    impl_->input = callback;
    impl_->inputContext = context;
}

namespace {

// Devices already present reach the matched callback from the run loop, never from inside the
// call that opened or scheduled the manager.
void reportPresentLater(const std::shared_ptr<HIDManager::Impl>& impl) {
    if (!impl->isActive()) return;
    // The manager may be destroyed and the session ended before this turn comes, so the block
    // holds the first weakly and looks the second up again.
    RunLoop::main().post([weak = std::weak_ptr<HIDManager::Impl>(impl)] {
        auto manager = weak.lock();
        auto* session = HeadlessSession::current();
        if (manager && session) session->impl().hid.reportPresent(manager);
    });
}

}  // namespace

void HIDManager::scheduleWithRunLoop(RunLoop& loop) {
    impl_->schedule.addTo(loop);
    reportPresentLater(impl_);
}

void HIDManager::unscheduleFromRunLoop(RunLoop& loop) {
    impl_->schedule.removeFrom(loop);
}

IOReturn HIDManager::open() {
    // Opening twice succeeds without queuing another report.
    if (impl_->open) return kIOReturnSuccess;
    auto* session = HeadlessSession::current();
    if (!session || !session->impl().hid.holds(*impl_)) return kIOReturnNotReady;
    const auto system = loadSystemState();
    IOReturn result = system.inputMonitoring ? kIOReturnSuccess : kIOReturnNotPermitted;
    // A result given in the system state overrides the permission both ways: it can refuse a
    // permitted process or let one in without input monitoring.
    if (system.hidOpenResult) result = static_cast<IOReturn>(*system.hidOpenResult);
    if (result != kIOReturnSuccess) return result;
    impl_->open = true;
    reportPresentLater(impl_);
    return kIOReturnSuccess;
}

IOReturn HIDManager::close() {
    if (!impl_->open) return kIOReturnNotOpen;
    impl_->open = false;
    // The list covers one opening only, so after a close hasReported() is false for every device.
    impl_->reported.clear();
    return kIOReturnSuccess;
}

bool HIDManager::isOpen() const {
    return impl_->open;
}

}  // namespace pivora::platform
