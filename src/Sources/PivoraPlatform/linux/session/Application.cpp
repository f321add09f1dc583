/*
 * Runs the application on top of the headless session. The first call of shared() starts that
 * session, ending the process with status 1 if it cannot, and gives it a "quit" command. run()
 * queues the launch notice and then enters the main run loop; terminate() tells the delegate and
 * exits the process. Policy and activation requests are only recorded in the session's application
 * services, when there are any.
 */
#include "PivoraPlatform/Application.hpp"

#include <cstdio>
#include <exception>

#include "PivoraPlatform/ApplicationDelegate.hpp"
#include "PivoraPlatform/CurrentProcess.hpp"
#include "PivoraPlatform/HeadlessSession.hpp"
#include "PivoraPlatform/RunLoop.hpp"
#include "PivoraPlatform/common/JsonRequest.hpp"
#include "PivoraPlatform/linux/session/SessionAppServices.hpp"

namespace pivora::platform {

namespace {

const char* policyName(Application::ActivationPolicy policy) {
    switch (policy) {
        case Application::ActivationPolicy::regular:
            return "regular";
        case Application::ActivationPolicy::accessory:
            return "accessory";
        case Application::ActivationPolicy::prohibited:
            return "prohibited";
    }
    // Reached only by a value outside the enumeration, such as one made by a cast.
    return "regular";
}

void startSession() {
    // A session started earlier is kept, since a second start() throws.
    if (HeadlessSession::current()) return;
    try {
        HeadlessSession::start();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "cannot start the headless session: %s\n", error.what());
        exitProcess(1);
    }
}

}  // namespace

Application& Application::shared() {
    static Application* application = [] {
        startSession();
        auto* created = new Application();  // lives until exit, like the process
        // The reply goes out first; termination follows on the next turn of the main loop.
        HeadlessSession::current()->provideCommand("quit", [](const nlohmann::json& request) {
            requireOnly(request, {});
            RunLoop::main().post([] { Application::shared().terminate(); });
            return nlohmann::json::object();
        });
        return created;
    }();
    return *application;
}

bool Application::setActivationPolicy(ActivationPolicy policy) {
    policy_ = policy;
    if (auto* record = sessionAppServices()) record->activationPolicy = policyName(policy);
    return true;
}

void Application::activate(bool ignoringOtherApps) {
    if (auto* record = sessionAppServices())
        record->activations.push_back({{"ignoringOtherApps", ignoringOtherApps}});
}

void Application::run() {
    RunLoop::main().post([this] {
        // Each run() posts this block, so the flag keeps the delegate from hearing of the launch
        // twice.
        if (launched_) return;
        launched_ = true;
        if (delegate_) delegate_->applicationDidFinishLaunching();
    });
    RunLoop::main().run();
}

void Application::terminate() {
    // Off the loop thread the call is only handed over, so the flag and the delegate are used on
    // the loop thread alone.
    if (!RunLoop::main().isLoopThread()) {
        RunLoop::main().post([this] { terminate(); });
        return;
    }
    // A delegate that calls terminate() from applicationWillTerminate() returns here instead of
    // being notified again.
    if (terminating_) return;
    terminating_ = true;
    if (delegate_) delegate_->applicationWillTerminate();
    exitProcess(0);
}

}  // namespace pivora::platform
