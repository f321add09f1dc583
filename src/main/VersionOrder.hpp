// The order of versions in the check flow: semantic-versioning precedence, then build metadata,
// so that two versions are equal only when they agree in build metadata too.
#pragma once

#include <compare>
#include <string_view>

#include "update-library/Version.hpp"

namespace brivane::update {

// `text` read as a semantic version; 0.0.0 when it is not one. Pure.
Version version_or_zero(std::string_view text);

// How `a` stands to `b`. Never fails.
std::strong_ordering compare_versions(const Version& a, const Version& b);

}  // namespace brivane::update
