// The application's one delegate: start-up in its fixed order, the single-instance rule, SIGTERM,
// the two privacy permissions with their quiet retry and the one-time stall report, the status
// file, the status menu rebuilt on every opening with its actions, and the orderly shutdown.
// Main thread only. It lives for the whole run, so the callbacks it hands out refer to it
// directly: each dies with the member that holds it.
//
// The running application gives it the process-wide defaults, log and problem-report center;
// tests give it their own, so that every delegate lives in its own home folder.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "Pivora/StatusWriter.hpp"
#include "Pivora/UpdateController.hpp"
#include "PivoraCore/Scroll/Engine.hpp"
#include "PivoraPlatform/ApplicationDelegate.hpp"
#include "PivoraPlatform/MenuDelegate.hpp"

namespace pivora::platform {
class Menu;
class MenuItem;
class SignalSource;
class StatusItem;
class Timer;
class UserDefaults;
}  // namespace pivora::platform

namespace pivora {

class AppLog;
class DiagnosticsCenter;

class AppDelegate : public platform::ApplicationDelegate, public platform::MenuDelegate {
  public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    static constexpr double kPermissionStallSeconds = 600;

    // What the delegate works with.
    struct Environment {
        // "permissionPromptShown", "diagnosticLog" and the engine's overrides.
        platform::UserDefaults* defaults = nullptr;
        AppLog* log = nullptr;
        DiagnosticsCenter* diagnostics = nullptr;  // the engine's too
        WallClock now;                             // the clock of the permission stall
        UpdateController::Environment updates;
        // Replaces the status file, on the writer's queue; StatusFile::write when empty.
        StatusWriter::Write writeStatusFile;

        // The standard defaults, the shared log and problem-report center, the system clock, the
        // running application's update environment and StatusFile::write. Creates nothing.
        static Environment runningApplication();
    };

    // The engine over the environment's defaults and a new update controller; nothing is
    // started.
    AppDelegate();
    explicit AppDelegate(Environment environment);
    ~AppDelegate() override;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    void applicationDidFinishLaunching() override;
    void applicationWillTerminate() override;
    // Empties `menu` and builds it again from the live state.
    void menuNeedsUpdate(platform::Menu& menu) override;

    Engine& engine() { return engine_; }
    UpdateController& updates() { return updates_; }
    // The writer of the status file, whose flush() waits for the writes handed to it.
    StatusWriter& status() { return status_; }
    // Whether the permission retry timer still runs.
    bool retrying() const;
    const std::shared_ptr<platform::StatusItem>& statusItem() const { return statusItem_; }

  private:
    void startIfPermitted(bool prompt);
    void checkPermissionStall();
    void writeStatus();
    void addDeviceItems(platform::Menu& menu);
    std::shared_ptr<platform::Menu> diagnosticsMenu();
    // An enabled item whose action `name` runs `perform` with this delegate as target.
    std::shared_ptr<platform::MenuItem> item(std::string title, std::string name,
                                             std::function<void(platform::MenuItem&)> perform);

    void setOverride(const platform::MenuItem& sender);
    void toggleLogin();
    void toggleAutoUpdates();
    void toggleLog();
    void showPending();

    std::shared_ptr<platform::StatusItem> statusItem_;
    Engine engine_;
    std::unique_ptr<platform::Timer> permTimer_;
    UpdateController updates_;
    std::chrono::system_clock::time_point permissionSince_;
    bool permissionReported_ = false;
    std::unique_ptr<platform::SignalSource> termSource_;
    WallClock now_;
    platform::UserDefaults& defaults_;
    AppLog& log_;
    DiagnosticsCenter& diagnostics_;
    StatusWriter status_;
};

}  // namespace pivora
