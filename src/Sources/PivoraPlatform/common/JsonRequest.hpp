// Reading the members of a control request strictly: every wrong type or range is a
// RequestError whose text becomes the error reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pivora::platform {

class RequestError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// How deeply arrays and objects nest in `text`, counted without parsing (strings are skipped).
std::size_t nestingDepth(std::string_view text);

// Fails on any member other than "cmd" and `allowed`.
void requireOnly(const nlohmann::json& request, std::initializer_list<std::string_view> allowed);

// Required members of one type.
std::int64_t int64Member(const nlohmann::json& request, const std::string& name);
std::uint32_t uint32Member(const nlohmann::json& request, const std::string& name);
std::string stringMember(const nlohmann::json& request, const std::string& name);

// Checks a value found under `name`.
std::int64_t toInt64(const nlohmann::json& value, const std::string& name);
std::uint32_t toUint32(const nlohmann::json& value, const std::string& name);
bool toBool(const nlohmann::json& value, const std::string& name);
const nlohmann::json& toObject(const nlohmann::json& value, const std::string& name);

}  // namespace pivora::platform
