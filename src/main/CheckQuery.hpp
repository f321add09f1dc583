// The query of the manifest request for "check": which version and which system are asking.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brivane::update {

// The ASCII letters, digits, "." and "-" of `version`, in order, at most 24 of them. Pure.
std::string query_version(std::string_view version);

// The major system version in what the version program printed: after trimming white space,
// the one or two ASCII digits before the first "."; "unknown" for anything else, for output
// that is not UTF-8 and for a program that could not run (nothing). Pure.
std::string major_version_of(const std::optional<std::string>& output);

// Runs `sw_vers` with the argument "-productVersion" and reads the major version from its
// output; "unknown" when it cannot run. Never fails.
std::string os_major_version(const std::filesystem::path& sw_vers);

// "v=" + query_version(version) + "&os=" + os; both parts are URL-safe as they stand. Pure.
std::string check_query(std::string_view version, std::string_view os);

}  // namespace brivane::update
