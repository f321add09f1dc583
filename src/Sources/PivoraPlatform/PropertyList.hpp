// Property-list files (XML or binary) read into JSON values: dictionaries become objects, arrays
// lists, and strings, booleans and numbers themselves; dates and data become null.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pivora::platform {

// The dictionary at the root of the file at `path`. Nothing when the file is missing or
// unreadable, is not a property list, goes past bounds no real one reaches (size, nesting,
// values and text reached counting shared ones at each reference), or its root is not a
// dictionary; an empty dictionary is an empty object.
[[nodiscard]] std::optional<nlohmann::json> readPropertyListDictionary(
    const std::filesystem::path& path);
// The same for a property list held in memory.
[[nodiscard]] std::optional<nlohmann::json> propertyListDictionary(std::string_view bytes);

}  // namespace pivora::platform
