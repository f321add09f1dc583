/*
 * Translates problem codes to wire strings and back by position, so both directions share one
 * table.
 */
#include "PivoraCore/Diagnostics/DiagCode.hpp"

namespace pivora {

namespace {

// The order must follow the enumerators: crash has the value 10 and must meet "crash" at index 10.
// The compiler rejects surplus strings but not swapped ones.
constexpr std::array<std::string_view, kAllDiagCodes.size()> kWireStrings{
    "permission_missing",
    "event_tap_create_failed",
    "event_tap_disabled",
    "hid_open_failed",
    "device_detection_error",
    "update_check_failed",
    "update_download_failed",
    "update_signature_invalid",
    "update_install_failed",
    "update_rolled_back",
    "crash",
    "unclean_exit",
};

}  // namespace

std::string_view rawValue(DiagCode code) {
    return kWireStrings[static_cast<std::size_t>(code)];
}

std::optional<DiagCode> diagCodeFromRawValue(std::string_view text) {
    for (std::size_t i = 0; i < kWireStrings.size(); ++i) {
        if (kWireStrings[i] == text) return kAllDiagCodes[i];
    }
    return std::nullopt;
}

}  // namespace pivora
