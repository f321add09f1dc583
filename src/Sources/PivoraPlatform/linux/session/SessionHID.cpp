/*
 * Keeps the table of present devices and tells managers when one arrives, leaves or sends a value.
 * Managers are held weakly, and each round of calls works on a list of those still alive.
 * Callbacks run in the middle of these loops and may change devices or managers, so the code works
 * on copies and checks again before each call. A manager's own reported list decides which
 * removals and values it hears of.
 */
#include "PivoraPlatform/linux/session/SessionHID.hpp"

#include <algorithm>

#include "PivoraPlatform/linux/session/HIDManagerImpl.hpp"

namespace pivora::platform {

namespace {

constexpr std::uint32_t kGenericDesktop = 1, kKeyboardPage = 7, kConsumer = 12, kDigitizer = 13;

bool isPointerOrWheel(const HIDElement& e) {
    return (e.usagePage() == kGenericDesktop &&
            (e.usage() == 0x30 || e.usage() == 0x31 || e.usage() == 0x38)) ||
           (e.usagePage() == kConsumer && e.usage() == 0x238);
}

bool isKeyboard(const HIDElement& e) {
    return e.usagePage() == kKeyboardPage || e == HIDElement(kGenericDesktop, 6);
}

nlohmann::json pairsToJson(const std::vector<HIDElement>& pairs) {
    auto list = nlohmann::json::array();
    for (const auto& pair : pairs)
        list.push_back({pair.usagePage(), pair.usage()});
    return list;
}

}  // namespace

// The order is fixed and each pair appears at most once, whatever the elements' order: (7, 4), (1,
// 0x30) and (7, 5) give (1, 2), then (1, 6). No element list gives no pairs.
std::vector<HIDElement> SessionHID::derivedUsagePairs(
    const std::optional<std::vector<HIDElement>>& elements) {
    std::vector<HIDElement> pairs;
    if (!elements) return pairs;
    auto any = [&](auto test) { return std::any_of(elements->begin(), elements->end(), test); };
    if (any([](const HIDElement& e) { return e.usagePage() == kDigitizer; }))
        pairs.emplace_back(kDigitizer, 5);
    if (any(isPointerOrWheel)) pairs.emplace_back(kGenericDesktop, 2);
    if (any(isKeyboard)) pairs.emplace_back(kGenericDesktop, 6);
    return pairs;
}

bool SessionHID::add(std::int64_t ref, const HIDDeviceRef& device) {
    if (this->device(ref)) return false;
    // Entered before any manager is told, so a callback can already find the device by its ref.
    devices_.emplace_back(ref, device);
    for (const auto& manager : liveManagers()) {
        if (this->device(ref) != device) break;  // a callback removed it again
        if (manager->isActive() && manager->matchesDevice(*device)) report(*manager, device);
    }
    return true;
}

bool SessionHID::remove(std::int64_t ref) {
    auto found = std::find_if(devices_.begin(), devices_.end(),
                              [&](const auto& entry) { return entry.first == ref; });
    if (found == devices_.end()) return false;
    // Copied because the erase below invalidates the iterator, and the callbacks still need the
    // device.
    const auto device = found->second;
    devices_.erase(found);
    for (const auto& manager : liveManagers()) {
        if (!manager->hasReported(device)) continue;
        auto& reported = manager->reported;
        // Done for inactive managers too; they forget the device without a callback.
        reported.erase(std::remove(reported.begin(), reported.end(), device), reported.end());
        if (manager->isActive() && manager->removed)
            manager->removed(manager->removedContext, device);
    }
    return true;
}

std::optional<int> SessionHID::value(std::int64_t ref, const HIDValue& value, bool permitted) {
    const auto sender = device(ref);
    if (!sender) return std::nullopt;
    int delivered = 0;
    if (!permitted) return delivered;
    for (const auto& manager : liveManagers()) {
        // Checked just before each call, so a callback that removes the device or deactivates a
        // later manager stops delivery there.
        if (!manager->isActive() || !manager->input || !manager->hasReported(sender) ||
            !manager->matchesValue(value.element()))
            continue;
        manager->input(manager->inputContext, sender, value);
        ++delivered;
    }
    return delivered;
}

HIDDeviceRef SessionHID::device(std::int64_t ref) const {
    for (const auto& [key, device] : devices_) {
        if (key == ref) return device;
    }
    return nullptr;
}

void SessionHID::addManager(const std::shared_ptr<HIDManager::Impl>& manager) {
    managers_.push_back(manager);
}

bool SessionHID::holds(const HIDManager::Impl& manager) const {
    for (const auto& live : liveManagers()) {
        if (live.get() == &manager) return true;
    }
    return false;
}

// Does nothing for a manager that was never added. The loop ends once a callback deactivates the
// manager, and skips a ref that has gone or now names another device.
void SessionHID::reportPresent(const std::shared_ptr<HIDManager::Impl>& manager) {
    if (!holds(*manager)) return;
    const auto present = devices_;  // a callback may change the table
    for (const auto& [ref, device] : present) {
        if (!manager->isActive()) return;
        if (this->device(ref) != device || manager->hasReported(device)) continue;
        if (manager->matchesDevice(*device)) report(*manager, device);
    }
}

void SessionHID::report(HIDManager::Impl& manager, const HIDDeviceRef& device) {
    // Recorded before the callback, so a reportPresent call from inside it does not report the
    // device again, and a removal there is announced.
    manager.reported.push_back(device);
    if (manager.matched) manager.matched(manager.matchedContext, device);
}

bool SessionHID::anyManagerOpen() const {
    const auto managers = liveManagers();
    return std::any_of(managers.begin(), managers.end(),
                       [](const auto& manager) { return manager->open; });
}

// Also drops expired managers, which is why managers_ is mutable. The returned pointers keep each
// manager alive through its callbacks, and a manager added meanwhile cannot disturb a running
// loop.
std::vector<std::shared_ptr<HIDManager::Impl>> SessionHID::liveManagers() const {
    std::vector<std::shared_ptr<HIDManager::Impl>> live;
    std::vector<std::weak_ptr<HIDManager::Impl>> kept;
    for (const auto& weak : managers_) {
        if (auto manager = weak.lock()) {
            live.push_back(manager);
            kept.push_back(weak);
        }
    }
    managers_ = std::move(kept);
    return live;
}

// Unknown elements show as null, an empty list as []. "matched" holds if any live manager was told
// of the device, even one now inactive.
nlohmann::json SessionHID::describeDevices() const {
    const auto managers = liveManagers();
    auto list = nlohmann::json::array();
    for (const auto& entry : devices_) {
        const auto& device = entry.second;
        const auto& elements = device->copyMatchingElements();
        const bool matched = std::any_of(managers.begin(), managers.end(),
                                         [&](const auto& m) { return m->hasReported(device); });
        list.push_back({
            {"ref", entry.first},
            {"properties", device->properties()},
            {"elements", elements ? pairsToJson(*elements) : nlohmann::json(nullptr)},
            {"usages", pairsToJson(device->usagePairs())},
            {"matched", matched},
        });
    }
    return list;
}

}  // namespace pivora::platform
