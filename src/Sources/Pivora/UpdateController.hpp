// Self-updating from inside the application: when to check, pv-updater's check and download, the
// one-line update status the menu shows, problem reports and the alerts of checks the user
// started; then staging and verifying the downloaded bundle, installing it once the user is
// idle, checking what was installed and relaunching.
//
// Checks, downloads, verification and installation run one at a time on the serial queue
// "pv.update"; timers, the idle poll and alerts run on the main thread, which never waits for the
// queue. Nothing here fails towards the caller: every failure ends as a problem record, a status
// line and, for a check the user started, an alert.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PivoraCore/Diagnostics/DiagCode.hpp"
#include "PivoraCore/Update/UpdateOffer.hpp"
#include "PivoraCore/Update/UpdateOutcome.hpp"
#include "PivoraPlatform/UserDefaults.hpp"

namespace pivora {

class AppLog;
class DiagnosticsCenter;

class UpdateController {
  public:
    // Replaces `target` by `newApp` (from version, to version, state directory), as
    // BundleInstaller::install does without an injected failure.
    using Installer = std::function<void(
        const std::filesystem::path& newApp, const std::filesystem::path& target,
        const std::string& from, const std::string& to, const std::filesystem::path& stateDir)>;

    // Runs pv-updater once (helper, command, installed version, state directory, extra
    // arguments, time limit in seconds), as HelperClient::run does.
    using HelperRun = std::function<UpdateOutcome(
        const std::string& helper, const std::string& command, const std::string& installed,
        const std::string& stateDir, const std::vector<std::string>& extraArgs, double timeout)>;

    // The verified bundle waiting to be installed, and the offer it was downloaded for.
    struct Staged {
        std::filesystem::path app;
        UpdateOffer offer;
    };

    // What the controller works with. The application uses runningApplication(); tests put the
    // running copy, the helper and the clocks where they need them.
    struct Environment {
        std::filesystem::path bundle;  // the running copy, replaced by an install
        std::string installed;         // its version
        std::string helper;            // the pv-updater executable
        std::filesystem::path stateDir;
        platform::UserDefaults* defaults = nullptr;
        AppLog* log = nullptr;
        DiagnosticsCenter* diagnostics = nullptr;
        int processIdentifier = 0;        // the relaunch waits until it is gone
        std::function<double()> now;      // seconds since 1970
        std::function<void()> terminate;  // normal termination, on the main thread
        Installer installer;
        HelperRun runHelper;
        // Told every status line as it is set, on the thread that sets it.
        std::function<void(const std::string&)> statusObserver;
        // Told every problem as it is recorded, its detail as given to the problem-report center
        // (before that cleans it), on the thread that records it.
        std::function<void(DiagCode, const std::string&)> problemObserver;

        // The main bundle and its helper, ~/Library/Application Support/Pivora/updates, the
        // shared log and problem-report center, the standard defaults, this process, the system
        // clock, the application's termination, the bundle installer and the helper client.
        // Creates nothing.
        static Environment runningApplication();
    };

    UpdateController();  // with Environment::runningApplication(); creates nothing on disk
    explicit UpdateController(Environment environment);
    // Stops the timers and returns at once: a check still running on "pv.update" (a download may
    // hold it for 900 s) finishes there, without the controller, and is never waited for.
    ~UpdateController();
    UpdateController(const UpdateController&) = delete;
    UpdateController& operator=(const UpdateController&) = delete;

    // Main thread, once after launch: undoes an interrupted install, schedules the start-up
    // check 20 s later when automatic updates are on, arms the timer and the problem-report
    // flush.
    void start();
    // Main thread; a manual check on "pv.update". Returns at once.
    void checkNow();
    // Main thread: (re)arms the automatic-check timer; none while automatic updates are off.
    void armTimer();
    // Main thread: stops the automatic-check timer (automatic updates switched off).
    void invalidateTimer();

    // The current status line; any thread.
    std::string statusLine() const;
    // The update waiting to be installed, if any; any thread.
    std::optional<Staged> staged() const;
    // The running application's version.
    const std::string& installed() const;
    // The user-defaults store the controller reads "automaticUpdates" from.
    platform::UserDefaults& defaults() const;
    // Main thread: called on the main queue after every status change. None by default.
    void setOnStatusChange(std::function<void()> callback);

    // Seconds since the user last scrolled, moved or dragged the mouse, clicked or pressed a key.
    static double userIdleSeconds();
    // What the relaunch gives /bin/sh: "-c", the script that waits for `processIdentifier` to be
    // gone and then opens the bundle passed as $1 with `openProgram`, "sh", and `bundle`.
    static std::vector<std::string> relaunchArguments(int processIdentifier,
                                                      const std::string& openProgram,
                                                      const std::string& bundle);

  private:
    // The controller's state and work, held weakly by every block it schedules, so that a block
    // that outlives the controller does nothing.
    class Core;
    std::shared_ptr<Core> core_;
};

}  // namespace pivora
