// Pivora: the menu-bar application. Its whole life is the delegate's.
#include "Pivora/AppDelegate.hpp"
#include "PivoraPlatform/Application.hpp"

int main() {
    auto& application = pivora::platform::Application::shared();
    // Held for the whole run: the application does not keep its delegate alive, and nothing may
    // tear the delegate down while the process exits.
    static auto* const delegate = new pivora::AppDelegate();
    application.setDelegate(delegate);
    application.setActivationPolicy(pivora::platform::Application::ActivationPolicy::accessory);
    application.run();
    return 0;
}
