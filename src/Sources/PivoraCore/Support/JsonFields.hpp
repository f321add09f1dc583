// Strict reads of one member of a JSON object, for records that must have every member with
// the right type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace pivora::json_fields {

// A whole number that fits a signed 64-bit integer; nothing for a fraction, another type or a
// missing member.
[[nodiscard]] std::optional<std::int64_t> integer(const nlohmann::json& object, const char* name);
// Any JSON number.
[[nodiscard]] std::optional<double> number(const nlohmann::json& object, const char* name);
[[nodiscard]] std::optional<std::string> string(const nlohmann::json& object, const char* name);

}  // namespace pivora::json_fields
