// Reads CSV text the way spreadsheet programs do (quoted fields may hold commas, doubled quotes
// and line breaks), so the tests check the log as its readers will see it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pivora::test {

using CsvRecord = std::vector<std::string>;

// Throws std::runtime_error on a malformed quote or a record without its final line feed.
std::vector<CsvRecord> readCsv(std::string_view text);

}  // namespace pivora::test
