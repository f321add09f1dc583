// Semantic versions as release manifests write them (Semantic Versioning 2.0.0).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivane::update {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;  // pre-release identifiers, in order
    std::string build;             // build metadata, without the "+"

    bool operator==(const Version&) const = default;
};

// Parses MAJOR.MINOR.PATCH[-pre][+build] exactly (no "v", no blanks, no leading zeros in
// numbers); nothing when the text is not a semantic version or a number passes 2^64-1.
[[nodiscard]] std::optional<Version> parse_version(std::string_view text);

}  // namespace brivane::update
