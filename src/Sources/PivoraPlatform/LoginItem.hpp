// The main application as a login item: whether it starts when the user logs in, and the switch.
// The headless session keeps the status in its system state ("loginItem" of "system"), where a
// test can also inject a failure ("loginItemFailure").
#pragma once

#include <optional>
#include <string>

namespace pivora::platform {

class LoginItem {
  public:
    enum class Status { notRegistered, enabled, requiresApproval, notFound };
    struct Error {
        std::string localizedDescription;
    };

    // The login item of the running main application.
    static LoginItem mainApp() { return LoginItem(); }

    // Read afresh for each request the session serves; notRegistered when the system state
    // cannot be read.
    Status status() const;
    // Makes it a login item (status enabled). Returns the failure, in which case nothing changed.
    [[nodiscard]] std::optional<Error> registerItem();
    // Stops it being one (status notRegistered). Returns the failure, in which case nothing
    // changed.
    [[nodiscard]] std::optional<Error> unregisterItem();

  private:
    LoginItem() = default;
};

}  // namespace pivora::platform
