// The session's system state that outlives a process: the two permissions, the prompts shown,
// the login item, the injected HID open result, whether Gatekeeper rejects every assessment and
// whether the window server refuses every event tap, kept in "<session dir>/system.json".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

namespace pivora::platform {

struct SystemState {
    // The prompt names recorded in `prompts`.
    static constexpr const char* kAccessibilityPrompt = "accessibility";
    static constexpr const char* kInputMonitoringPrompt = "inputMonitoring";

    bool accessibility = false;
    bool inputMonitoring = false;
    std::vector<std::string> prompts;  // in the order shown
    std::string loginItem = "notRegistered";
    std::optional<std::string> loginItemFailure;
    std::optional<std::uint32_t> hidOpenResult;  // the IOReturn's 32-bit pattern
    bool gatekeeperRejects = false;              // spctl rejects every bundle
    bool tapCreateFails = false;                 // every event tap's creation fails

    // The file's state; defaults for a missing or unreadable file and for each member that is
    // missing or of the wrong type.
    static SystemState load(const std::filesystem::path& directory);
    // Writes the whole state atomically. Returns the error, leaving the file as it was.
    [[nodiscard]] std::error_code save(const std::filesystem::path& directory) const;

    bool promptShown(const std::string& name) const;
    nlohmann::json toJson() const;
};

bool isLoginItemStatus(const std::string& text);

// The directory's system state, or that of the running session.
SystemState loadSystemState();
[[nodiscard]] std::error_code saveSystemState(const SystemState& state);

}  // namespace pivora::platform
