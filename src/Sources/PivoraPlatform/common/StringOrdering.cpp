#include "PivoraPlatform/StringOrdering.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cstdint>

namespace pivora::platform {

std::string canonicallyComposed(std::string_view utf8) {
    const auto text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfc = icu::Normalizer2::getNFCInstance(status);
    std::string composed;
    if (U_FAILURE(status)) return text.toUTF8String(composed);  // no data: the text as it is
    const auto normalized = nfc->normalize(text, status);
    return (U_FAILURE(status) ? text : normalized).toUTF8String(composed);
}

bool precedesInPlainOrder(std::string_view a, std::string_view b) {
    // UTF-8 compared byte by byte (as unsigned bytes) is code-point order.
    return canonicallyComposed(a) < canonicallyComposed(b);
}

}  // namespace pivora::platform
