// Which way content moves for a given finger or wheel movement.
#pragma once

#include <string_view>

namespace pivora {

enum class ScrollDirection { natural, traditional };

constexpr std::string_view rawValue(ScrollDirection direction) {
    return direction == ScrollDirection::natural ? "natural" : "traditional";
}

}  // namespace pivora
