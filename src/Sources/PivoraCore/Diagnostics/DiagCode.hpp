// The problems a report can name, written on the wire in snake case.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace pivora {

enum class DiagCode {
    permissionMissing,
    eventTapCreateFailed,
    eventTapDisabled,
    hidOpenFailed,
    deviceDetectionError,
    updateCheckFailed,
    updateDownloadFailed,
    updateSignatureInvalid,
    updateInstallFailed,
    updateRolledBack,
    crash,
    uncleanExit,
};

// Every code in declaration order.
inline constexpr std::array<DiagCode, 12> kAllDiagCodes{
    DiagCode::permissionMissing,
    DiagCode::eventTapCreateFailed,
    DiagCode::eventTapDisabled,
    DiagCode::hidOpenFailed,
    DiagCode::deviceDetectionError,
    DiagCode::updateCheckFailed,
    DiagCode::updateDownloadFailed,
    DiagCode::updateSignatureInvalid,
    DiagCode::updateInstallFailed,
    DiagCode::updateRolledBack,
    DiagCode::crash,
    DiagCode::uncleanExit,
};

// The wire string, for example "event_tap_disabled".
std::string_view rawValue(DiagCode code);
// Exact, case-sensitive match of a wire string; nothing for any other text.
[[nodiscard]] std::optional<DiagCode> diagCodeFromRawValue(std::string_view text);

}  // namespace pivora
