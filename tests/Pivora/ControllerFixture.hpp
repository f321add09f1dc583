// An update controller inside a headless session of its own, on the manual clock: its own log,
// problem-report center and defaults under a temporary HOME, and what it did kept for the test
// (every status line, every problem record with its detail as the controller gave it, each run
// of the helper client, the alerts of the session).
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Pivora/UpdateController.hpp"
#include "PivoraCore/Diagnostics/AppLog.hpp"
#include "PivoraCore/Diagnostics/DiagnosticsCenter.hpp"
#include "PivoraPlatform/UserDefaults.hpp"
#include "support/SessionFixture.hpp"

namespace pivora::test {

// One problem record: "update_check_failed" and its detail, before the problem-report center
// cleans it for the log.
using Problem = std::pair<std::string, std::string>;
// One run of the helper client: the command and its time limit in seconds.
using HelperCall = std::pair<std::string, double>;

class ControllerTest : public platform::SessionTest {
  protected:
    ControllerTest();
    ~ControllerTest() override;

    // The environment the next controller() gets; change it before that.
    UpdateController::Environment environment;
    // Made once, from `environment`.
    UpdateController& controller();
    void dropController() { controller_.reset(); }

    // Every status line set so far, in order.
    std::vector<std::string> statuses() const;
    // Runs the main loop until `status` has been set as the `from`-th status line or later (at
    // most 120 s of real time).
    bool waitForStatus(const std::string& status, std::size_t from = 0);
    // Runs the main loop until `count` alerts were shown (at most 30 s of real time).
    bool waitForAlerts(std::size_t count);
    // The alerts shown, as [message, informative text].
    std::vector<std::pair<std::string, std::string>> alerts() const;
    // The problems recorded so far.
    std::vector<Problem> problems() const;
    // Runs the main loop until `count` problems were recorded (at most 30 s of real time).
    bool waitForProblems(std::size_t count);
    // Every run of the helper client so far.
    std::vector<HelperCall> helperCalls() const;
    // The application log's text, after it has caught up.
    std::string logText();

    // Moves the manual clock (and so the run loop's timers and idle times) forward.
    void advance(double seconds);
    double now() const;

    // A helper script that answers each command with the JSON object given for it, or with the
    // n-th element of a list on its n-th run (the last one after that); a command without an
    // answer prints nothing. A closed gate holds that run of the command until it is opened.
    void scriptHelper(const nlohmann::json& answers);
    void closeGate(const std::string& command, int call);
    void openGate(const std::string& command, int call);
    int helperRuns(const std::string& command);

    std::filesystem::path stateDir = home / "Library/Application Support/Pivora/updates";
    platform::UserDefaults defaults{home / "defaults.json"};
    AppLog log{(home / "logs").string(), 262'144, 4};
    DiagnosticsCenter diagnostics{(home / "diag-queue.json").string(), nullptr, defaults, log,
                                  "1.0.0"};

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> statuses_;
    std::vector<Problem> problems_;
    std::vector<HelperCall> helperCalls_;
    std::unique_ptr<UpdateController> controller_;
    platform::RunLoop::Clock::time_point origin_;
};

}  // namespace pivora::test
