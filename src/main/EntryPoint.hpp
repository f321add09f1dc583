// pv-updater's entry point: the command line checked in a fixed order, the configuration of the
// run, the check, then the command word.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brivane::update {

// The values the program was built with.
struct BuiltinValues {
    std::string_view base_url;
    std::string_view trusted_key;
    std::string_view root_certificates;
};

// Runs the command of `args` (element 0 the program path, element 1 the command word) and
// prints its one answer; returns exit status 0. Every failure prints the failure object and
// ends the process with exit status 2 instead of returning.
int run_pv_updater(const std::vector<std::string>& args, const BuiltinValues& builtin);

}  // namespace brivane::update
