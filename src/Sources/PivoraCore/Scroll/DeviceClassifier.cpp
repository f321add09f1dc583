/*
 * Sorts a pointing device into a kind by a chain of tests in which the first match wins: words in
 * the name, then the vendor, then the product identifier, then the transport. The name comes
 * first, so it can mark a device of any vendor as a touch surface, while the later tests count for
 * one vendor only.
 */
#include "PivoraCore/Scroll/DeviceClassifier.hpp"

#include <algorithm>
#include <string>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>

namespace pivora::DeviceClassifier {

namespace {

// Full Unicode lower-casing in the root locale, so that the process locale (Turkish, say) never
// changes which names match.
std::string lowercased(std::string_view name) {
    std::string lower;
    icu::StringByteSink<std::string> sink(&lower, static_cast<int32_t>(name.size()));
    UErrorCode error = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0,
                              icu::StringPiece(name.data(), static_cast<int32_t>(name.size())),
                              sink, nullptr, error);
    // Whatever reached the sink is dropped, and the name is then matched with its capitals intact.
    if (U_FAILURE(error)) return std::string(name);
    return lower;
}

template <std::size_t N>
bool contains(const std::array<std::int64_t, N>& set, std::int64_t value) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

}  // namespace

DeviceKind classify(std::string_view name, std::int64_t vendorID, std::int64_t productID,
                    std::string_view transport) {
    const std::string lower = lowercased(name);
    auto has = [&lower](std::string_view word) { return lower.find(word) != std::string::npos; };
    if (has("magic mouse")) return DeviceKind::magicMouse;
    if (has("trackpad") || has("multitouch") || has("multi-touch")) return DeviceKind::trackpad;
    // From here the numbers decide: product 613 of vendor 1452 is a trackpad, but the same product
    // number from another vendor is a wheel mouse.
    if (vendorID != kAppleVendorID) return DeviceKind::wheelMouse;
    if (contains(magicMousePIDs, productID)) return DeviceKind::magicMouse;
    if (contains(trackpadPIDs, productID)) return DeviceKind::trackpad;
    if (transport == "SPI" || transport == "FIFO") return DeviceKind::trackpad;
    return DeviceKind::wheelMouse;
}

}  // namespace pivora::DeviceClassifier
