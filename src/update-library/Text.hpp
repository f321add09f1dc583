// UTF-8 rules shared by the update library and pv-updater.
#pragma once

#include <string>
#include <string_view>

namespace brivane::update {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD, one per maximal ill-formed
// subpart. Never fails.
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace brivane::update
