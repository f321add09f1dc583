/*
 * Holds a device's properties, elements and usage pairs, and answers property lookups by key, with
 * nullopt for a key that is absent.
 */
#include "PivoraPlatform/HIDDevice.hpp"

#include <utility>

#include "PivoraPlatform/JsonFields.hpp"
#include "PivoraPlatform/common/JsonRequest.hpp"

namespace pivora::platform {

// Anything but a JSON object, such as null or an array, is replaced by an empty object, so the
// lookups below simply find nothing.
HIDDevice::HIDDevice(nlohmann::json properties, std::optional<std::vector<HIDElement>> elements,
                     std::vector<HIDElement> usagePairs)
    : properties_(properties.is_object() ? std::move(properties) : nlohmann::json::object()),
      elements_(std::move(elements)),
      usagePairs_(std::move(usagePairs)) {}

std::optional<nlohmann::json> HIDDevice::property(const std::string& key) const {
    auto found = properties_.find(key);
    if (found == properties_.end()) return std::nullopt;
    return *found;
}

std::optional<std::int64_t> HIDDevice::integerProperty(const std::string& key) const {
    auto found = properties_.find(key);
    if (found == properties_.end()) return std::nullopt;
    return json_fields::integer(*found);
}

std::optional<std::string> HIDDevice::stringProperty(const std::string& key) const {
    auto found = properties_.find(key);
    // Other types are not turned into text: the number 12 gives nullopt, the string "12" is
    // returned.
    if (found == properties_.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace pivora::platform
