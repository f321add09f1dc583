// TEMP stand-in for the update controller until the real one lands: the same interface, no
// updates.
#pragma once

#include <mutex>
#include <string>

namespace pivora::platform {
class UserDefaults;
}

namespace pivora {

class UpdateController {
  public:
    UpdateController();
    void start();
    void checkNow();
    void armTimer();
    void invalidateTimer();
    std::string statusLine() const;
    const std::string& installed() const { return installed_; }
    platform::UserDefaults& defaults() const { return *defaults_; }

  private:
    platform::UserDefaults* defaults_;
    std::string installed_;
    mutable std::mutex mutex_;
    std::string statusLine_;
};

}  // namespace pivora
