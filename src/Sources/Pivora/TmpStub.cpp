// Placeholder for the staging and install half until the update verifier is in the build.
#include "Pivora/UpdateControllerCore.hpp"

namespace pivora {

double UpdateController::userIdleSeconds() {
    return 0;
}
void UpdateController::Core::stageAndVerify(const std::filesystem::path&, const UpdateOffer&,
                                            bool) {}
void UpdateController::Core::waitForIdleThenInstall(bool) {}
void UpdateController::Core::idleTick() {}
void UpdateController::Core::install(const std::filesystem::path&, const UpdateOffer&) {}
void UpdateController::Core::relaunch() {}

}  // namespace pivora
