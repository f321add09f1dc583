// The application's version value: three numbers and pre-release identifiers, ordered by
// semantic-versioning precedence. Build metadata is read and dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pivora {

struct SemVer {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t patch = 0;
    std::vector<std::string> pre;  // empty for a release; no element is empty

    // Reads text such as "1.4.0" or " 2.0.0-rc.2+build.17\t"; nothing when it is not a version.
    [[nodiscard]] static std::optional<SemVer> parse(std::string_view text);

    // "major.minor.patch", then "-" and the identifiers joined with "." when there are any.
    std::string description() const;

    // Field by field: "1.2.3+a" equals "1.2.3+b", and "1.0.0-alpha.01" differs from "-alpha.1".
    bool operator==(const SemVer&) const = default;
};

// Precedence. It is not a total order: "1.0.0-alpha.01" and "1.0.0-alpha.1" are unequal, yet
// neither is lower than the other.
bool operator<(const SemVer& a, const SemVer& b);
inline bool operator>(const SemVer& a, const SemVer& b) {
    return b < a;
}
inline bool operator<=(const SemVer& a, const SemVer& b) {
    return !(b < a);
}
inline bool operator>=(const SemVer& a, const SemVer& b) {
    return !(a < b);
}

}  // namespace pivora
