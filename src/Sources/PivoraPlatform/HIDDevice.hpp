// A HID device as the HID manager hands it out: properties of any type, its elements, and the
// input values it produces. A device reference is the device's identity for its whole life: the
// manager passes the same reference on arrival, on removal and as the sender of its values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pivora::platform {

// One element of a device (a control or a collection), named by its usage page and usage.
class HIDElement {
  public:
    HIDElement(std::uint32_t usagePage, std::uint32_t usage)
        : usagePage_(usagePage), usage_(usage) {}
    std::uint32_t usagePage() const { return usagePage_; }
    std::uint32_t usage() const { return usage_; }
    bool operator==(const HIDElement&) const = default;

  private:
    std::uint32_t usagePage_;
    std::uint32_t usage_;
};

// One input value: the element it came from and its integer value.
class HIDValue {
  public:
    HIDValue(HIDElement element, std::int64_t integerValue)
        : element_(element), integerValue_(integerValue) {}
    const HIDElement& element() const { return element_; }
    std::int64_t integerValue() const { return integerValue_; }

  private:
    HIDElement element_;
    std::int64_t integerValue_;
};

class HIDDevice {
  public:
    // `properties` is a JSON object ("Product", "VendorID", ...; anything else is read as no
    // properties). `elements` is nothing when the device cannot list them. `usagePairs` are the
    // device's top-level usages, which device matching ("DeviceUsagePage", "DeviceUsage") tests.
    HIDDevice(nlohmann::json properties, std::optional<std::vector<HIDElement>> elements,
              std::vector<HIDElement> usagePairs);

    // The property as the device reports it, of any JSON type; nothing when it has none.
    [[nodiscard]] std::optional<nlohmann::json> property(const std::string& key) const;
    // Nothing when the property is absent or of another type (text, a fraction, a boolean, a
    // number outside the signed 64-bit range).
    [[nodiscard]] std::optional<std::int64_t> integerProperty(const std::string& key) const;
    // Nothing when the property is absent or not text.
    [[nodiscard]] std::optional<std::string> stringProperty(const std::string& key) const;
    const nlohmann::json& properties() const { return properties_; }

    // Every element, unfiltered; nothing when the list is unavailable.
    const std::optional<std::vector<HIDElement>>& copyMatchingElements() const { return elements_; }
    const std::vector<HIDElement>& usagePairs() const { return usagePairs_; }

  private:
    nlohmann::json properties_;
    std::optional<std::vector<HIDElement>> elements_;
    std::vector<HIDElement> usagePairs_;
};

using HIDDeviceRef = std::shared_ptr<const HIDDevice>;

}  // namespace pivora::platform
