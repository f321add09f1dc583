// The session's HID devices, by the refs the control client chose, and the managers that are told
// of them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "PivoraPlatform/HIDManager.hpp"

namespace pivora::platform {

class SessionHID {
  public:
    // The usage pairs a device without explicit ones gets from its elements.
    static std::vector<HIDElement> derivedUsagePairs(
        const std::optional<std::vector<HIDElement>>& elements);

    // False when `ref` is in use. Active managers whose tables match are told at once.
    bool add(std::int64_t ref, const HIDDeviceRef& device);
    // False for an unknown ref. The managers told of the device are told it left.
    bool remove(std::int64_t ref);
    // Nothing for an unknown ref; else how many managers got the value (none unless `permitted`).
    [[nodiscard]] std::optional<int> value(std::int64_t ref, const HIDValue& value, bool permitted);
    HIDDeviceRef device(std::int64_t ref) const;

    void addManager(const std::shared_ptr<HIDManager::Impl>& manager);
    bool holds(const HIDManager::Impl& manager) const;
    // Tells an active manager of every present device it matches and was not told of.
    void reportPresent(const std::shared_ptr<HIDManager::Impl>& manager);

    bool anyManagerOpen() const;
    nlohmann::json describeDevices() const;

  private:
    std::vector<std::shared_ptr<HIDManager::Impl>> liveManagers() const;
    static void report(HIDManager::Impl& manager, const HIDDeviceRef& device);

    std::vector<std::pair<std::int64_t, HIDDeviceRef>> devices_;  // in order of arrival
    mutable std::vector<std::weak_ptr<HIDManager::Impl>> managers_;
};

}  // namespace pivora::platform
