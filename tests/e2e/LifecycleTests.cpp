// The application's life at process level: first launch and its prompts, the permission retry,
// one instance per session, the orderly shutdown and the notice of an unclean one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/AppFixture.hpp"
#include "support/StatusLine.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora::e2e {
namespace {

using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

class Lifecycle : public AppFixture {};

// Whether `copy` went on past the single-instance check (its status item is there and it still
// runs) rather than leave.
bool stays(test::AppProcess& copy) {
    try {
        copy.waitUntilReady();
    } catch (const std::runtime_error&) {
        return false;  // it exited before its socket answered
    }
    bool launched = false;
    (void)test::waitFor([&] {
        try {
            launched = copy.ask({{"cmd", "state"}})["statusItems"].size() == 1;
        } catch (const std::exception&) {
            return true;  // it exited while asked
        }
        return launched || !copy.running();
    });
    return launched && copy.running();
}

// The state letter of /proc/<pid>/stat ('Z' for a process that has ended but was not waited
// for); 0 once it is gone.
char processState(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '\0' : line[close + 2];
}

int count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

TEST_F(Lifecycle, FirstLaunchPromptsOnceAndStartsWhatIsGranted) {
    auto app = start();
    ASSERT_TRUE(test::waitFor([&] { return !statusFile().empty(); }));
    const auto status = statusFile();
    EXPECT_EQ(test::statusFields(status),
              "accessibility=false inputMonitoring=false tapRunning=false devices=[] "
              "enabled=true systemNatural=true\n");

    auto state = ok(*app, {{"cmd", "state"}});
    EXPECT_EQ(state["prompts"], json({"inputMonitoring", "accessibility"}));
    EXPECT_EQ(state["activationPolicy"], "accessory");
    EXPECT_EQ(state["statusItems"], json::parse(R"([{"length": "square", "image": "computermouse",
        "accessibilityDescription": "Pivora", "menu": true}])"));
    const auto defaults = test::readFile(home / "Library/Preferences/com.brivane.Pivora.json");
    EXPECT_EQ(json::parse(defaults)["permissionPromptShown"], true);

    auto items = ok(*app, {{"cmd", "menu"}})["items"];
    ASSERT_GE(items.size(), 4u);
    EXPECT_EQ(items[0]["title"], "\u26a0\ufe0e Open Accessibility settings\u2026");
    EXPECT_EQ(items[1]["title"], "\u26a0\ufe0e Open Input Monitoring settings\u2026");
    EXPECT_EQ(items[2]["title"], "  Accessibility: MISSING   Input Monitoring: MISSING");
    EXPECT_EQ(items[3]["separator"], true);
    EXPECT_EQ(items[4]["title"], "Enabled");

    // Granted in the settings: within one tick (2 s, 1 s tolerance) both start.
    ok(*app, {{"cmd", "system"}, {"accessibility", true}, {"inputMonitoring", true}});
    ASSERT_TRUE(test::waitFor(
        [&] {
            state = ok(*app, {{"cmd", "state"}});
            return state["hidManagerOpen"] == true && state["taps"].size() == 1;
        },
        4s))
        << state;
    EXPECT_EQ(state["taps"][0]["enabled"], true);
    ASSERT_TRUE(test::waitFor(
        [&] {
            return statusFile().find("accessibility=true inputMonitoring=true tapRunning=true") !=
                   std::string::npos;
        },
        4s));
    EXPECT_EQ(titles(ok(*app, {{"cmd", "menu"}})["items"]).at(0), "Enabled");

    ok(*app, {{"cmd", "quit"}});
    EXPECT_EQ(app->waitForExit(), 0);

    // Withdrawn again: the next launch waits without a prompt.
    auto second = start();
    ok(*second, {{"cmd", "system"}, {"accessibility", false}, {"inputMonitoring", false}});
    ok(*second, {{"cmd", "quit"}});
    EXPECT_EQ(second->waitForExit(), 0);
    auto third = start();
    EXPECT_EQ(ok(*third, {{"cmd", "state"}})["prompts"],
              json({"inputMonitoring", "accessibility"}));
}

TEST_F(Lifecycle, ASecondCopyLeavesTheFirstAlone) {
    auto first = start();
    ASSERT_TRUE(test::waitFor([&] {
        const auto lines = logLines();
        return std::filesystem::exists(marker()) && !lines.empty();
    }));
    const auto markerText = test::readFile(marker());

    auto second = launch();
    EXPECT_EQ(second->waitForExit(), 0) << second->output();
    EXPECT_THAT(logLines(), Contains("WARN another instance is running; exiting"));
    EXPECT_EQ(test::readFile(marker()), markerText);
    EXPECT_EQ(ok(*first, {{"cmd", "state"}})["statusItems"].size(), 1u);
    // Only the first launched: one launch line, and the second wrote no quit.
    int launches = 0;
    for (const auto& line : logLines())
        launches += line.rfind("INFO launch ", 0) == 0;
    EXPECT_EQ(launches, 1);
    EXPECT_THAT(logLines(), ::testing::Not(Contains("INFO quit")));
}

// Copies started at the same moment each look for the others; of every pair exactly one stays,
// and the other leaves as a copy that finds a running one does.
TEST_F(Lifecycle, OfTwoCopiesStartedTogetherExactlyOneStays) {
    constexpr int kPairs = 20;
    presetPermissions(true, true);
    presetDefaults({{"automaticUpdates", false}});
    for (int pair = 0; pair < kPairs; ++pair) {
        SCOPED_TRACE("pair " + std::to_string(pair));
        auto copies = launchTogether(2);
        int staying = 0;
        for (auto& copy : copies) {
            if (stays(*copy)) {
                ++staying;
            } else {
                EXPECT_EQ(copy->waitForExit(), 0) << copy->output();
            }
        }
        EXPECT_EQ(staying, 1);
        for (auto& copy : copies) {
            if (!copy->running()) continue;
            ok(*copy, {{"cmd", "quit"}});
            EXPECT_EQ(copy->waitForExit(), 0);
        }
    }
    const auto lines = logLines();
    EXPECT_EQ(count(lines, "WARN another instance is running; exiting"), kPairs);
    EXPECT_EQ(count(lines, "INFO quit"), kPairs);
}

// A copy that has ended but is still listed, because its parent has not waited for it, is no
// other instance.
TEST_F(Lifecycle, ACopyThatHasEndedButIsStillListedDoesNotCount) {
    int pid = 0;
    auto parent = launchUnreaped(pid);
    const auto socket = home / "session" / ("control-" + std::to_string(pid) + ".sock");
    ASSERT_TRUE(test::waitFor([&] {
        return count(logLines(), "INFO quit") == 0 && std::filesystem::exists(socket) &&
               std::filesystem::exists(marker());
    }));
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(test::waitFor([&] { return processState(pid) == 'Z'; }));
    ASSERT_TRUE(std::filesystem::exists(socket)) << "so the system still lists it";

    auto next = start();
    EXPECT_TRUE(stays(*next)) << next->output();
    EXPECT_THAT(logLines(), ::testing::Not(Contains("WARN another instance is running; exiting")));
    EXPECT_EQ(processState(pid), 'Z');
}

TEST_F(Lifecycle, SigtermAndQuitBothEndInOrder) {
    for (const bool viaMenu : {false, true}) {
        auto app = start();
        ASSERT_TRUE(test::waitFor([&] { return std::filesystem::exists(marker()); }));
        if (viaMenu)
            ok(*app, {{"cmd", "menu.click"}, {"path", {"Quit Pivora"}}});
        else
            app->signal(SIGTERM);
        EXPECT_EQ(app->waitForExit(), 0) << app->output();
        EXPECT_FALSE(std::filesystem::exists(marker()));
        ASSERT_FALSE(logLines().empty());
        EXPECT_EQ(logLines().back(), "INFO quit");
    }
    EXPECT_THAT(logLines(), ::testing::Not(Contains("WARN previous run did not exit cleanly")));
}

// A problem recorded just before the quit is still logged, before "quit", and the process ends
// in order: nothing of the problem-report queue is left running while the process exits.
TEST_F(Lifecycle, AProblemRecordedJustBeforeQuitIsLoggedFirst) {
    presetPermissions(true, true);
    for (int run = 0; run < 10; ++run) {
        auto app = start();
        ASSERT_TRUE(test::waitFor([&] {
            return ok(*app, {{"cmd", "state"}})["taps"].size() == 1;
        }));
        ok(*app, {{"cmd", "tap.disable"}, {"reason", "timeout"}});
        ok(*app, {{"cmd", "quit"}});
        ASSERT_EQ(app->waitForExit(), 0) << "run " << run << ": " << app->output();
        const auto lines = logLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "INFO quit") << "run " << run;
        ASSERT_GE(lines.size(), 2u);
        EXPECT_THAT(lines[lines.size() - 2], HasSubstr("event_tap_disabled")) << "run " << run;
    }
}

TEST_F(Lifecycle, AKilledRunIsNoticedAtTheNextLaunch) {
    auto app = start();
    // Killed once its launch is on disk: the marker is there and the launch line written.
    ASSERT_TRUE(test::waitFor([&] {
        const auto lines = logLines();
        return std::filesystem::exists(marker()) && !lines.empty() &&
               lines.front().rfind("INFO launch ", 0) == 0;
    }));
    app->signal(SIGKILL);
    EXPECT_EQ(app->waitForExit(), 128 + SIGKILL);

    auto next = start();
    ASSERT_TRUE(test::waitFor([&] {
        const auto lines = logLines();
        return std::find(lines.begin(), lines.end(), "WARN previous run did not exit cleanly") !=
                   lines.end() &&
               std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
                   return line.find("unclean_exit") != std::string::npos;
               });
    }));
    const auto lines = logLines();
    std::vector<std::size_t> launches;
    std::size_t warning = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("INFO launch 1.0.0 macOS ", 0) == 0) launches.push_back(i);
        if (lines[i] == "WARN previous run did not exit cleanly") warning = i;
    }
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_LT(launches[1], warning) << "after the second run's launch line";
    EXPECT_THAT(lines, Contains(HasSubstr("unclean_exit")));
}

}  // namespace
}  // namespace pivora::e2e
