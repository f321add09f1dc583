/*
 * Keeps the login item as one text in the system state, which each call loads afresh, so nothing
 * is cached between calls. Registering and unregistering share one load, change and save path.
 */
#include "PivoraPlatform/LoginItem.hpp"

#include "PivoraPlatform/linux/session/SystemState.hpp"

namespace pivora::platform {

namespace {

std::optional<LoginItem::Error> change(const char* status) {
    auto state = loadSystemState();
    // A set failure is returned before the text changes, so nothing is saved.
    if (state.loginItemFailure) return LoginItem::Error{*state.loginItemFailure};
    state.loginItem = status;
    if (auto error = saveSystemState(state))
        return LoginItem::Error{"The login item could not be saved: " + error.message()};
    return std::nullopt;
}

}  // namespace

LoginItem::Status LoginItem::status() const {
    const auto text = loadSystemState().loginItem;
    if (text == "enabled") return Status::enabled;
    if (text == "requiresApproval") return Status::requiresApproval;
    if (text == "notFound") return Status::notFound;
    // Any other text, "notRegistered" included, ends here.
    return Status::notRegistered;
}

std::optional<LoginItem::Error> LoginItem::registerItem() {
    return change("enabled");
}

std::optional<LoginItem::Error> LoginItem::unregisterItem() {
    return change("notRegistered");
}

}  // namespace pivora::platform
