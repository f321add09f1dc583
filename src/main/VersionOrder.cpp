#include "main/VersionOrder.hpp"

#include <algorithm>
#include <string>

namespace brivane::update {

namespace {

std::strong_ordering compare_text(const std::string& a, const std::string& b) {
    return a.compare(b) <=> 0;  // byte order, which is ASCII order for identifiers
}

bool is_numeric(const std::string& identifier) {
    return !identifier.empty() && std::all_of(identifier.begin(), identifier.end(),
                                              [](char c) { return c >= '0' && c <= '9'; });
}

std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
    const bool a_numeric = is_numeric(a);
    const bool b_numeric = is_numeric(b);
    if (a_numeric && b_numeric) {
        // Numeric identifiers have no leading zeros, so the longer one is the larger; this also
        // orders numbers too long for 64 bits.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return compare_text(a, b);
    }
    if (a_numeric != b_numeric)
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    return compare_text(a, b);
}

}  // namespace

Version version_or_zero(std::string_view text) {
    return parse_version(text).value_or(Version{});
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
    if (auto order = a.major <=> b.major; order != 0) return order;
    if (auto order = a.minor <=> b.minor; order != 0) return order;
    if (auto order = a.patch <=> b.patch; order != 0) return order;
    // A pre-release comes before its release.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    const std::size_t common = std::min(a.pre.size(), b.pre.size());
    for (std::size_t i = 0; i < common; ++i)
        if (auto order = compare_identifiers(a.pre[i], b.pre[i]); order != 0) return order;
    if (auto order = a.pre.size() <=> b.pre.size(); order != 0) return order;
    return compare_text(a.build, b.build);
}

}  // namespace brivane::update
