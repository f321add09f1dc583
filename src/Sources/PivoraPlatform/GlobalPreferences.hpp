// The preferences shared by every application of the user (the global domain).
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace pivora::platform {

// The value of `key` in the global domain, read afresh from
// ~/Library/Preferences/.GlobalPreferences.json on every call. Nothing when the file is missing,
// unreadable, not a JSON object, or has no such key.
[[nodiscard]] std::optional<nlohmann::json> globalPreferenceValue(const std::string& key);

}  // namespace pivora::platform
