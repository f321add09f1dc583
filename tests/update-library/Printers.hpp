// How gtest shows the update library's values in failure messages.
#pragma once

#include <ostream>

#include "update-library/UpdateError.hpp"

namespace brivane::update {

inline void PrintTo(const UpdateError& error, std::ostream* out) {
    *out << "UpdateError(" << error.display() << ")";
}

}  // namespace brivane::update
