// One anonymous problem report: the problem, a cleaned detail, how often it happened and the
// coarse facts of the installation.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "PivoraCore/Diagnostics/DiagCode.hpp"

namespace pivora {

struct DiagReport {
    std::int64_t schema = 1;
    std::string app = "pivora";
    std::string version;
    std::string os;
    std::string arch;
    DiagCode code = DiagCode::permissionMissing;
    std::string detail;
    std::int64_t count = 0;
    std::string hour;

    bool operator==(const DiagReport&) const = default;

    // An object with one member per field, the code as its wire string.
    nlohmann::json toJson() const;
    // Nothing when one of the nine members is missing or of the wrong type, or the code is not a
    // wire string; other members are ignored.
    [[nodiscard]] static std::optional<DiagReport> fromJson(const nlohmann::json& object);
    // Compact UTF-8, the body of a POST; nothing when a text is not valid UTF-8.
    [[nodiscard]] std::optional<std::string> encoded() const;
};

// "YYYY-MM-DDTHH:00:00Z": the UTC hour that holds `time`.
std::string reportHourString(std::chrono::system_clock::time_point time);

}  // namespace pivora
