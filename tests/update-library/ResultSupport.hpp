// Test helpers for the update library's results: gtest printing and safe access to failures.
#pragma once

#include <ostream>

#include "update-library/UpdateError.hpp"

namespace brivane::update {

inline void PrintTo(const UpdateError& error, std::ostream* out) {
    *out << "UpdateError(" << error.display() << ")";
}

// The failure of an operation expected to fail; a marker error when it succeeded instead, so
// the comparison fails cleanly.
template <class T>
UpdateError failure(const Result<T>& result) {
    if (result) return UpdateError::Io{"succeeded unexpectedly"};
    return result.error();
}

}  // namespace brivane::update
