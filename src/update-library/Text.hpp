// Small text rules shared by the update library and pv-updater.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brivane::update {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD, one per maximal ill-formed
// subpart. Never fails.
std::string to_utf8_lossy(std::string_view bytes);

// The wall-clock time in whole seconds since 1970-01-01 UTC; 0 when the clock reads earlier.
std::uint64_t unix_now();

}  // namespace brivane::update
