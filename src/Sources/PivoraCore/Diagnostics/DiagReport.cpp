/*
 * Carries a problem report to JSON and back, and formats a time as its UTC hour. toJson() writes
 * the nine members that fromJson() demands, so a field added to one must be added to the other;
 * encoded() is the result of toJson() written out as text.
 */
#include "PivoraCore/Diagnostics/DiagReport.hpp"

#include "PivoraPlatform/DateFormatting.hpp"
#include "PivoraPlatform/JsonFields.hpp"

namespace pivora {

nlohmann::json DiagReport::toJson() const {
    return {
        {"schema", schema}, {"app", app},     {"version", version},
        {"os", os},         {"arch", arch},   {"code", std::string(rawValue(code))},
        {"detail", detail}, {"count", count}, {"hour", hour},
    };
}

std::optional<DiagReport> DiagReport::fromJson(const nlohmann::json& object) {
    auto schema = platform::json_fields::integer(object, "schema");
    auto app = platform::json_fields::string(object, "app");
    auto version = platform::json_fields::string(object, "version");
    auto os = platform::json_fields::string(object, "os");
    auto arch = platform::json_fields::string(object, "arch");
    auto codeText = platform::json_fields::string(object, "code");
    auto detail = platform::json_fields::string(object, "detail");
    auto count = platform::json_fields::integer(object, "count");
    auto hour = platform::json_fields::string(object, "hour");
    if (!schema || !app || !version || !os || !arch || !codeText || !detail || !count || !hour)
        return std::nullopt;
    auto code = diagCodeFromRawValue(*codeText);
    if (!code) return std::nullopt;
    // Positional, so the order must be that of the field declarations: two strings swapped here
    // would still compile.
    return DiagReport{*schema,          std::move(*app), std::move(*version), std::move(*os),
                      std::move(*arch), *code,           std::move(*detail),  *count,
                      std::move(*hour)};
}

std::optional<std::string> DiagReport::encoded() const {
    try {
        return toJson().dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;  // a text that is not UTF-8
    }
}

std::string reportHourString(std::chrono::system_clock::time_point time) {
    // Floors and never rounds up: 14:59:59 gives 14:00:00, so all times within one hour yield the
    // same text.
    return platform::iso8601String(std::chrono::floor<std::chrono::hours>(time));
}

}  // namespace pivora
