/*
 * Reads JSON values without strict errors: a missing member, a wrong type or an integer out of
 * range gives null or an empty optional. The by-name readers all look the member up through
 * `member` first.
 */
#include "PivoraPlatform/JsonFields.hpp"

#include <limits>

namespace pivora::platform::json_fields {

// The result points into `object`, so it is good only while that object lives and keeps the
// member.
const nlohmann::json* member(const nlohmann::json& object, const std::string& name) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::int64_t> integer(const nlohmann::json& value) {
    // Non-negative numbers parse as unsigned; past INT64_MAX they have no signed form.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        // 9223372036854775807 passes; 9223372036854775808 gives nothing instead of wrapping to a
        // negative number.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    // Negative numbers arrive here. A floating-point value is refused, even 1.0.
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::int64_t> integer(const nlohmann::json& object, const std::string& name) {
    const auto* value = member(object, name);
    return value ? integer(*value) : std::nullopt;
}

std::optional<double> number(const nlohmann::json& object, const std::string& name) {
    const auto* value = member(object, name);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

std::optional<std::string> string(const nlohmann::json& object, const std::string& name) {
    const auto* value = member(object, name);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

}  // namespace pivora::platform::json_fields
