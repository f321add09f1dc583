/*
 * Keeps one copy of the system state while requests are open, so that load() after the first one
 * answers from memory until the outermost endRequest() drops it.
 */
#include "PivoraPlatform/linux/session/SessionSystemState.hpp"

namespace pivora::platform {

SystemState SessionSystemState::load(const std::filesystem::path& directory) {
    if (kept_) return *kept_;
    auto state = SystemState::load(directory);
    if (requests_ > 0) kept_ = state;
    return state;
}

std::error_code SessionSystemState::save(const std::filesystem::path& directory,
                                         const SystemState& state) {
    auto error = state.save(directory);
    if (requests_ > 0 && !error) {
        kept_ = state;
    } else {
        kept_.reset();
    }
    return error;
}

void SessionSystemState::endRequest() {
    // A call without a matching beginRequest() leaves the count at zero.
    if (requests_ > 0 && --requests_ == 0) kept_.reset();
}

}  // namespace pivora::platform
