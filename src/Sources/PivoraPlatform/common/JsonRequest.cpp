/*
 * Checks control requests and turns each failure into a RequestError naming the member at fault.
 * The typed member readers fetch a value through `required`, which reports absence, and then check
 * its type and range, int64Member and uint32Member by way of the same converters that callers can
 * use on values they already hold.
 */
#include "PivoraPlatform/common/JsonRequest.hpp"
#include "PivoraPlatform/JsonFields.hpp"

#include "PivoraPlatform/JsonFields.hpp"

#include <algorithm>

namespace pivora::platform {

namespace {

std::string quoted(const std::string& name) {
    return "\"" + name + "\"";
}

}  // namespace

// Brackets inside strings do not count, and an escaped quote does not end a string: `[{"a":"]["}]`
// gives 2. The text need not be valid JSON.
std::size_t nestingDepth(std::string_view text) {
    std::size_t depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            // An unmatched closing bracket is ignored, which keeps the unsigned depth from
            // wrapping below zero.
            --depth;
        }
    }
    return deepest;
}

void requireOnly(const nlohmann::json& request, std::initializer_list<std::string_view> allowed) {
    for (const auto& [key, value] : request.items()) {
        if (key == "cmd" || std::find(allowed.begin(), allowed.end(), key) != allowed.end())
            continue;
        throw RequestError("unknown member " + quoted(key));
    }
}

namespace {

// The reference points into `request`, which must outlive its use.
const nlohmann::json& required(const nlohmann::json& request, const std::string& name) {
    const auto* value = json_fields::member(request, name);
    if (!value) throw RequestError("missing " + quoted(name));
    return *value;
}

}  // namespace

std::int64_t int64Member(const nlohmann::json& request, const std::string& name) {
    return toInt64(required(request, name), name);
}

std::uint32_t uint32Member(const nlohmann::json& request, const std::string& name) {
    return toUint32(required(request, name), name);
}

std::string stringMember(const nlohmann::json& request, const std::string& name) {
    const auto& value = required(request, name);
    if (!value.is_string()) throw RequestError(quoted(name) + " must be text");
    return value.get<std::string>();
}

std::int64_t toInt64(const nlohmann::json& value, const std::string& name) {
    auto number = json_fields::integer(value);
    if (!number) throw RequestError(quoted(name) + " must be a signed 64-bit integer");
    return *number;
}

std::uint32_t toUint32(const nlohmann::json& value, const std::string& name) {
    auto number = json_fields::integer(value);
    // The range is checked in 64 bits before narrowing, so -1 and 4294967296 are refused rather
    // than wrapped.
    if (!number || *number < 0 || *number > static_cast<std::int64_t>(UINT32_MAX))
        throw RequestError(quoted(name) + " must be an integer from 0 to 4294967295");
    return static_cast<std::uint32_t>(*number);
}

bool toBool(const nlohmann::json& value, const std::string& name) {
    if (!value.is_boolean()) throw RequestError(quoted(name) + " must be true or false");
    return value.get<bool>();
}

// Returns the argument itself, not a copy.
const nlohmann::json& toObject(const nlohmann::json& value, const std::string& name) {
    if (!value.is_object()) throw RequestError(quoted(name) + " must be an object");
    return value;
}

}  // namespace pivora::platform
