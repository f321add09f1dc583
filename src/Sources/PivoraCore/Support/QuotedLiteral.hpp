// Texts carried by the update client's errors are written into problem details as double-quoted
// literals, so a detail stays one unambiguous line whatever the text holds.
#pragma once

#include <string>
#include <string_view>

namespace pivora {

// `text` between double quotes, with quotes, backslashes and control characters escaped by a
// backslash ("\n", "\t", "\r", "\0", else "\u{1b}" and the like).
std::string quotedLiteral(std::string_view text);

}  // namespace pivora
