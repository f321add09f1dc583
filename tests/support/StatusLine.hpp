// The status file's line as tests read it: a date of a fixed shape, then the fields.
#pragma once

#include <string>

namespace pivora::test {

// The fields after the line's "2026-12-18 07:03:10 +0000 " date; when the line does not start
// with a date of that shape, a text saying so, with the whole line, which no expected value is.
std::string statusFields(const std::string& line);

}  // namespace pivora::test
