// The delegate inside a headless session of the test's own, on the manual clock, with defaults,
// log and problem-report center of its own under the test's HOME (where the running application
// keeps the shared ones), so that tests pass one per process and all in one process alike.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Pivora/AppDelegate.hpp"
#include "PivoraCore/Diagnostics/AppLog.hpp"
#include "PivoraCore/Diagnostics/DiagTransport.hpp"
#include "PivoraCore/Diagnostics/DiagnosticsCenter.hpp"
#include "PivoraPlatform/UserDefaults.hpp"
#include "support/SessionFixture.hpp"

namespace pivora::test {

class AppDelegateTest : public platform::SessionTest {
  protected:
    AppDelegateTest();
    ~AppDelegateTest() override;

    // The environment the next create() or launch() gets; change it before that.
    AppDelegate::Environment environment;
    // Makes the delegate; the wall clock it sees follows the manual run-loop clock.
    AppDelegate& create();
    // Makes the delegate and runs its start-up. Either ends the delegate made before.
    AppDelegate& launch();
    // Ends the delegate, as at the end of a run (without its shutdown).
    void end();
    // A problem-report center that sends through `transport`, in place of the one that sends
    // nothing; before create().
    void sendReportsThrough(std::shared_ptr<DiagTransport> transport);

    // How often the log holds `text`, once every line is written.
    int logCount(const std::string& text);
    // The status file once the delegate's writes have reached it; empty while there is none.
    std::string statusFile();
    // A wheel mouse named `name` arrives, and the main loop runs what that starts.
    void addMouse(std::int64_t ref, const std::string& name);
    // The session's reply to "menu" (its items) and a click on an item by its title path.
    nlohmann::json menu();
    void click(std::vector<std::string> path);
    // What the session's "state" replies.
    nlohmann::json sessionState();

    platform::UserDefaults defaults;
    AppLog log;
    std::unique_ptr<DiagnosticsCenter> diagnostics;
    std::unique_ptr<AppDelegate> delegate;

  private:
    // Ready once the delegate's update controller is gone: it lets go of its core on its own
    // queue, behind a check still running there, and that check uses the defaults, log and
    // center above, which must outlive it.
    std::future<void> updatesGone_;
};

// The titles of a menu reply's items, in order (separators as "").
std::vector<std::string> titles(const nlohmann::json& items);

}  // namespace pivora::test
