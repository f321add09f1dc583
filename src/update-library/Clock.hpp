// The wall clock as pv-updater reads it.
#pragma once

#include <cstdint>

namespace brivane::update {

// The wall-clock time in whole seconds since 1970-01-01 UTC; 0 when the clock reads earlier.
// Never fails.
std::uint64_t unix_now();

}  // namespace brivane::update
