// Versions arrive from the helper's answer and from bundles' Info.plist. The first byte gives the
// length of a first version text, the rest is a second one; what precedence promises between
// the two and of each with itself must hold.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "PivoraCore/Update/SemVer.hpp"

using pivora::SemVer;

namespace {

// The parser trims tabs and space separators at both ends of the text.
bool endsWithBlank(const std::string& text) {
    if (text.empty()) return false;
    std::int32_t end = static_cast<std::int32_t>(text.size());
    UChar32 last = 0;
    U8_PREV(reinterpret_cast<const std::uint8_t*>(text.data()), 0, end, last);
    return last == '\t' || (last >= 0 && u_charType(last) == U_SPACE_SEPARATOR);
}

void checkAlone(const SemVer& version) {
    if (version < version || !(version == version)) std::abort();
    // Blanks before a "+" survive the cut, and a second read trims them: only then may the text
    // read back as another value.
    const auto text = version.description();
    if (endsWithBlank(text)) return;
    const auto again = SemVer::parse(text);
    if (!again || !(*again == version) || again->description() != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t split = std::min<std::size_t>(data[0], rest.size());
    const auto a = SemVer::parse(rest.substr(0, split));
    const auto b = SemVer::parse(rest.substr(split));
    if (a) checkAlone(*a);
    if (b) checkAlone(*b);
    if (!a || !b) return 0;
    const bool below = *a < *b;
    const bool above = *b < *a;
    if (below && above) std::abort();
    if (*a == *b && (below || above)) std::abort();
    // The derived comparisons are what the two directions say.
    if ((*a > *b) != above || (*a <= *b) == above || (*a >= *b) == below) std::abort();
    return 0;
}
