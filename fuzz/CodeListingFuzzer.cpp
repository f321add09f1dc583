// The sealed listing of a downloaded bundle is outside input until its signature is checked, and
// it is read before that.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "PivoraPlatform/linux/CodeListing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto listing = pivora::platform::CodeListing::parse(text);
    if (!listing) return 0;
    // Not byte for byte: a needless escape is read but not written. What was read must survive.
    auto again = pivora::platform::CodeListing::parse(listing->text());
    if (!again || again->identifier != listing->identifier || again->team != listing->team ||
        again->items != listing->items)
        std::abort();
    return 0;
}
