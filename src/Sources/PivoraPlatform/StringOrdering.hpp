// The plain, non-localized order of strings: Unicode scalar (code point) order after canonical
// normalization, so canonically equivalent texts are equal and upper-case ASCII letters come
// before lower-case ones.
#pragma once

#include <string>
#include <string_view>

namespace pivora::platform {

// `utf8` in canonical composed form (NFC). Invalid UTF-8 sequences become U+FFFD.
std::string canonicallyComposed(std::string_view utf8);

// True when `a` comes before `b` in the plain order. A strict weak order, so it serves
// std::stable_sort, under which equal texts keep their order.
bool precedesInPlainOrder(std::string_view a, std::string_view b);

}  // namespace pivora::platform
