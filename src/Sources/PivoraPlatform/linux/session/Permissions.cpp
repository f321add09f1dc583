// The two privacy permissions, as the session's system state holds them. A prompt stands for the
// system's dialog: it is recorded, and the user's answer arrives later through `system`.
#include "PivoraPlatform/Accessibility.hpp"
#include "PivoraPlatform/HIDManager.hpp"
#include "PivoraPlatform/linux/session/SystemState.hpp"

namespace pivora::platform {

namespace {

void recordPrompt(SystemState& state, const char* name) {
    state.prompts.emplace_back(name);
    // A prompt that cannot be recorded was still shown; the answer stays the same.
    (void)saveSystemState(state);
}

bool granted(const SystemState& state, HIDRequestType type) {
    return type == HIDRequestType::listenEvent ? state.inputMonitoring : state.accessibility;
}

const char* promptName(HIDRequestType type) {
    return type == HIDRequestType::listenEvent ? SystemState::kInputMonitoringPrompt
                                               : SystemState::kAccessibilityPrompt;
}

}  // namespace

bool isProcessTrustedForAccessibility(bool prompt) {
    auto state = loadSystemState();
    if (!state.accessibility && prompt) recordPrompt(state, SystemState::kAccessibilityPrompt);
    return state.accessibility;
}

HIDAccessType hidCheckAccess(HIDRequestType type) {
    const auto state = loadSystemState();
    if (granted(state, type)) return HIDAccessType::granted;
    return state.promptShown(promptName(type)) ? HIDAccessType::denied : HIDAccessType::unknown;
}

bool hidRequestAccess(HIDRequestType type) {
    auto state = loadSystemState();
    if (granted(state, type)) return true;
    // The system asks once; after that the answer is in the settings.
    if (!state.promptShown(promptName(type))) recordPrompt(state, promptName(type));
    return false;
}

}  // namespace pivora::platform
