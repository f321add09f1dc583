// The one-line status file, ~/Library/Logs/Pivora/status.txt, that tells at a glance what the
// running application sees: permissions, the tap, the devices and the two switches.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pivora::StatusFile {

struct Fields {
    std::string date;  // "2026-12-18 07:03:10 +0000"
    bool accessibility = false;
    bool inputMonitoring = false;
    bool tapRunning = false;
    std::vector<std::string> devices;  // in the attributor's order, not sorted
    bool enabled = false;
    bool systemNatural = false;
};

// `name` in double quotes, with a quotation mark or backslash escaped by a backslash and line
// feed, carriage return and tab written as \n, \r and \t.
std::string quoted(std::string_view name);

// The whole line, ending in its line feed.
std::string line(const Fields& fields);

// ~/Library/Logs/Pivora under the home directory the system reports.
std::filesystem::path directory();

// Creates `directory` as needed and replaces its "status.txt" with `line` in one step. Errors are
// ignored: the previous file then stays as it was.
void write(const std::filesystem::path& directory, std::string_view line);

}  // namespace pivora::StatusFile
