// pv-updater's command line: `pv-updater <check|download> --version V --state-dir D
// [--channel C]`, flags matched as whole, case-sensitive arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivane::update {

// The argument after the first one equal to `flag`, searching the whole list (program path and
// command word included); nothing when no argument equals it or the first that does is the last.
// A later occurrence is never looked at. Pure.
[[nodiscard]] std::optional<std::string> flag_value(const std::vector<std::string>& args,
                                                    std::string_view flag);

}  // namespace brivane::update
