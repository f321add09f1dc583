// The user's per-device choice of direction; auto means the kind's default.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace pivora {

enum class OverrideMode { automatic, natural, traditional };

// In the order the status menu lists them.
inline constexpr std::array<OverrideMode, 3> allOverrideModes = {
    OverrideMode::automatic, OverrideMode::natural, OverrideMode::traditional};

// "auto", "natural" or "traditional": the form stored in the user defaults.
constexpr std::string_view rawValue(OverrideMode mode) {
    switch (mode) {
        case OverrideMode::automatic:
            return "auto";
        case OverrideMode::natural:
            return "natural";
        case OverrideMode::traditional:
            return "traditional";
    }
    return "auto";
}

// Nothing for a text that names no mode.
[[nodiscard]] constexpr std::optional<OverrideMode> overrideMode(std::string_view raw) {
    for (OverrideMode mode : allOverrideModes)
        if (rawValue(mode) == raw) return mode;
    return std::nullopt;
}

}  // namespace pivora
