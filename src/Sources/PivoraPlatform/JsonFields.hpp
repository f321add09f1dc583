// Reading one member of a JSON object, for every record and request read from outside: one
// lookup and one set of type rules, so that "missing" and "of another type" mean the same
// everywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace pivora::platform::json_fields {

// The member `name` of `object`; null when `object` is not an object or has no such member.
[[nodiscard]] const nlohmann::json* member(const nlohmann::json& object, const std::string& name);

// A whole number that fits a signed 64-bit integer; nothing for a fraction or another type.
[[nodiscard]] std::optional<std::int64_t> integer(const nlohmann::json& value);
// The member as integer(value); nothing when it is missing.
[[nodiscard]] std::optional<std::int64_t> integer(const nlohmann::json& object,
                                                  const std::string& name);
// Any JSON number; nothing for another type or a missing member.
[[nodiscard]] std::optional<double> number(const nlohmann::json& object, const std::string& name);
// Text; nothing for another type or a missing member.
[[nodiscard]] std::optional<std::string> string(const nlohmann::json& object,
                                                const std::string& name);

}  // namespace pivora::platform::json_fields
