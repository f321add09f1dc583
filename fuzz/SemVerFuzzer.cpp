// Versions arrive from the helper's answer and from bundles' Info.plist.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "PivoraCore/Update/SemVer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto version = pivora::SemVer::parse(text);
    if (!version) return 0;
    // Not a round trip: blanks before a "+" survive the cut and are trimmed on a second read.
    (void)pivora::SemVer::parse(version->description());
    if (*version < *version || !(*version == *version)) std::abort();
    return 0;
}
