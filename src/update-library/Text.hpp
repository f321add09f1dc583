// Text rules shared by the update library and pv-updater.
#pragma once

#include <string>
#include <string_view>

namespace brivane::update {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD, one per maximal ill-formed
// subpart. Never fails.
std::string to_utf8_lossy(std::string_view bytes);

// `text` without the ASCII white space (blank, tab, line feed, carriage return, form feed,
// vertical tab) at either end. Pure.
std::string_view trim_white_space(std::string_view text);

}  // namespace brivane::update
