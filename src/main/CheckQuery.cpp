/*
 * Reduces the program version and the system version to short plain texts and joins them into a
 * query. check_query filters only the first part and does no escaping, so `os` should come from
 * os_major_version.
 */
#include "main/CheckQuery.hpp"

#include <algorithm>

#include "main/SystemServices.hpp"
#include "update-library/Text.hpp"

namespace brivane::update {

namespace {

constexpr std::size_t kMaxQueryVersion = 24;

// Plain ranges do not depend on the locale and accept negative char values, unlike std::isdigit.
bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_query_character(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == '-';
}

}  // namespace

std::string query_version(std::string_view version) {
    std::string kept;
    for (char c : version) {
        // Dropped characters do not count towards the limit: "1.2+b7" is kept as "1.2b7".
        if (kept.size() == kMaxQueryVersion) break;
        if (is_query_character(c)) kept.push_back(c);
    }
    return kept;
}

std::string major_version_of(const std::optional<std::string>& output) {
    if (!output || !is_valid_utf8(*output)) return "unknown";
    const auto text = trim_white_space(*output);
    const auto major = text.substr(0, text.find('.'));
    // The empty case needs its own test, as all_of is true for an empty range.
    if (major.empty() || major.size() > 2 ||
        !std::all_of(major.begin(), major.end(), is_ascii_digit))
        return "unknown";
    return std::string(major);
}

std::string os_major_version(const std::filesystem::path& sw_vers) {
    return major_version_of(program_output(sw_vers, "-productVersion"));
}

std::string check_query(std::string_view version, std::string_view os) {
    return "v=" + query_version(version) + "&os=" + std::string(os);
}

}  // namespace brivane::update
