// pv-updater's answers: one JSON object a run, compact, keys in ascending byte order, UTF-8
// unescaped, followed by one newline on standard output.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "main/Check.hpp"
#include "update-library/UpdateInfo.hpp"

namespace brivane::update {

// The answer lines, newline included. Text that is not UTF-8 (a path, say) is shown with
// U+FFFD in place of each bad sequence. Pure.
std::string check_answer(const CheckResult& result);
std::string nothing_to_download_answer();
std::string download_answer(const std::filesystem::path& path, const UpdateInfo& offer);
std::string failure_answer(std::string_view code, std::string_view message);

// Writes one answer line to standard output. Nothing is reported when that fails: there is
// nobody left to tell.
void print_answer(const std::string& line);

// Prints the failure object and ends the process with exit status 2.
[[noreturn]] void exit_with_error(std::string_view code, std::string_view message);

}  // namespace brivane::update
