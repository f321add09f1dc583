// The cleaning every problem detail goes through before it is logged or queued.
#pragma once

#include <string>
#include <string_view>

namespace pivora::DiagSanitizer {

// The log's redaction, then other users' home directories become "~", web addresses "<url>",
// every character outside ASCII letters, digits, the blank and _ . : = , < > ~ / - goes, and
// the rest is cut to 120 characters. Any thread; never fails.
std::string sanitize(std::string_view detail);
// The same with the home directory and login name given.
std::string sanitize(std::string_view detail, std::string_view home, std::string_view loginName);

}  // namespace pivora::DiagSanitizer
