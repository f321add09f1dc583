#include "Pivora/UpdateController.hpp"

#include "PivoraPlatform/Bundle.hpp"
#include "PivoraPlatform/UserDefaults.hpp"

namespace pivora {

UpdateController::UpdateController()
    : defaults_(&platform::UserDefaults::standard()),
      installed_(
          platform::Bundle::main().infoString("CFBundleShortVersionString").value_or("0.0.0")),
      statusLine_(defaults_->string("updateStatus").value_or("Not checked yet")) {
    defaults_->registerDefaults({{"automaticUpdates", true}});
}

void UpdateController::start() {}
void UpdateController::checkNow() {}
void UpdateController::armTimer() {}
void UpdateController::invalidateTimer() {}

std::string UpdateController::statusLine() const {
    std::lock_guard lock(mutex_);
    return statusLine_;
}

}  // namespace pivora
