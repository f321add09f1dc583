// Derives a device's kind from what the HID system reports about it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "PivoraCore/Scroll/DeviceKind.hpp"

namespace pivora::DeviceClassifier {

// Apple's vendor identifier, the only vendor whose product identifiers are consulted.
inline constexpr std::int64_t kAppleVendorID = 1452;
inline constexpr std::array<std::int64_t, 3> magicMousePIDs = {781, 617, 803};
inline constexpr std::array<std::int64_t, 3> trackpadPIDs = {782, 613, 804};

// Never fails and never answers unknown; a name that is not valid UTF-8 is tested as it stands.
DeviceKind classify(std::string_view name, std::int64_t vendorID, std::int64_t productID,
                    std::string_view transport);

}  // namespace pivora::DeviceClassifier
