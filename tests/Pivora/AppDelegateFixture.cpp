/*
 * Sets up an AppDelegate for tests, with a clock driven by the run loop. A test adjusts
 * environment, calls create() or launch(), then acts through commands and reads the log and the
 * status file. The delegate borrows the fixture's defaults, log and diagnostics by pointer, so it
 * has to go before they do.
 */
#include "AppDelegateFixture.hpp"

#include <gtest/gtest.h>

#include <system_error>
#include <utility>

#include "PivoraBuildConfig.hpp"
#include "PivoraPlatform/RunLoop.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora::test {

using nlohmann::json;
using platform::RunLoop;

AppDelegateTest::AppDelegateTest()
    : platform::SessionTest(/*manualClock=*/true),
      defaults(platform::UserDefaults::fileForDomain(build::kBundleIdentifier)),
      log((home / "Library/Logs/Pivora").string(), 262'144, 4),
      diagnostics(std::make_unique<DiagnosticsCenter>(DiagnosticsCenter::defaultQueuePath(),
                                                      nullptr, defaults, log)) {
    const auto start = RunLoop::main().now();
    const auto wall = std::chrono::system_clock::now();
    // Both clocks are read once, together, and wall time then moves only as far as the run loop's
    // does: advance the loop by 90 seconds and now() is 90 seconds later.
    environment.now = [start, wall] {
        return wall + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                          RunLoop::main().now() - start);
    };
    environment.updates = UpdateController::Environment::runningApplication();
}

AppDelegateTest::~AppDelegateTest() {
    end();
    diagnostics.reset();
}

void AppDelegateTest::end() {
    delegate.reset();
    // Polls with a zero wait so that the loop keeps turning while the check ends; blocking on the
    // future would stop the loop. Without an earlier create() the future is invalid and nothing is
    // waited for.
    if (updatesGone_.valid() && !RunLoop::main().runUntil(
                                    [&] {
                                        return updatesGone_.wait_for(std::chrono::seconds(0)) ==
                                               std::future_status::ready;
                                    },
                                    std::chrono::seconds(60)))
        ADD_FAILURE() << "the update controller's last check did not end";
    updatesGone_ = {};
}

// Call this before create(): a delegate made earlier would still point at the object replaced
// here.
void AppDelegateTest::sendReportsThrough(std::shared_ptr<DiagTransport> transport) {
    diagnostics = std::make_unique<DiagnosticsCenter>(DiagnosticsCenter::defaultQueuePath(),
                                                      std::move(transport), defaults, log);
}

AppDelegate& AppDelegateTest::create() {
    end();
    // Set on each call, because sendReportsThrough may have replaced diagnostics since the last
    // one.
    environment.defaults = &defaults;
    environment.log = &log;
    environment.diagnostics = diagnostics.get();
    environment.updates.defaults = &defaults;
    environment.updates.log = &log;
    environment.updates.diagnostics = diagnostics.get();
    // The controller's core keeps the only copy of this guard, so it goes with the core.
    struct Guard {
        std::promise<void> gone;
        ~Guard() { gone.set_value(); }
    };
    auto guard = std::make_shared<Guard>();
    updatesGone_ = guard->gone.get_future();
    // A copy, so that environment keeps the test's own terminate and can serve another create().
    auto given = environment;
    // The capture ties the guard's life to this callback; when its last copy goes, the destructor
    // fulfils updatesGone_, which end() waits for.
    given.updates.terminate = [guard, terminate = std::move(given.updates.terminate)] {
        if (terminate) terminate();
    };
    delegate = std::make_unique<AppDelegate>(std::move(given));
    return *delegate;
}

AppDelegate& AppDelegateTest::launch() {
    create().applicationDidFinishLaunching();
    return *delegate;
}

int AppDelegateTest::logCount(const std::string& text) {
    // Both steps come first so that pending diagnostics and buffered lines are in the file before
    // it is read.
    diagnostics->waitIdle();
    log.flush();
    std::string written;
    try {
        written = readFile(log.path());
    } catch (const std::exception&) {
        return 0;
    }
    int count = 0;
    // Moving on by one character counts overlapping hits too: "aa" is found twice in "aaa".
    for (auto at = written.find(text); at != std::string::npos; at = written.find(text, at + 1))
        ++count;
    return count;
}

std::string AppDelegateTest::statusFile() {
    if (delegate) delegate->status().flush();
    std::error_code error;
    const auto file = home / "Library/Logs/Pivora/status.txt";
    if (!std::filesystem::exists(file, error)) return {};
    return readFile(file);
}

void AppDelegateTest::addMouse(std::int64_t ref, const std::string& name) {
    ASSERT_TRUE(session->addDevice(
        ref, {{"Product", name}, {"VendorID", 1133}, {"ProductID", 49271}, {"LocationID", ref}},
        std::vector<platform::HIDElement>{{1, 0x38}}));
    // Runs what the new device has queued before the test goes on.
    RunLoop::main().runUntilIdle();
}

json AppDelegateTest::menu() {
    auto reply = perform({{"cmd", "menu"}});
    EXPECT_EQ(reply["ok"], true) << reply;
    return reply["items"];
}

void AppDelegateTest::click(std::vector<std::string> path) {
    auto reply = perform({{"cmd", "menu.click"}, {"path", std::move(path)}});
    EXPECT_EQ(reply["ok"], true) << reply;
}

json AppDelegateTest::sessionState() {
    return perform({{"cmd", "state"}});
}

// Each item needs a string under "title"; the list keeps the order of the items.
std::vector<std::string> titles(const json& items) {
    std::vector<std::string> list;
    for (const auto& item : items)
        list.push_back(item["title"]);
    return list;
}

}  // namespace pivora::test
