// When the controller checks by itself: the start-up check, the automatic timer and its re-arm,
// all on the manual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "ControllerFixture.hpp"
#include "PivoraCore/Update/BundleFixture.hpp"
#include "PivoraCore/Update/BundleInstaller.hpp"
#include "PivoraCore/Update/InstallJournal.hpp"
#include "PivoraPlatform/Bundle.hpp"
#include "PivoraPlatform/RunLoop.hpp"

namespace pivora {
namespace {

constexpr double interval = 604'800;

class UpdateTimer : public test::ControllerTest {
  protected:
    UpdateTimer() { scriptHelper({{"check", {{"ok", true}}}}); }

    // The start-up check runs 20 s after start, not before, and stores the time it began.
    void expectTheStartUpCheckAfter20Seconds() {
        advance(19);
        EXPECT_EQ(checks(0), 0);
        advance(1);
        EXPECT_EQ(checks(1), 1);
        EXPECT_EQ(defaults.date("lastUpdateAttempt"), now());
    }

    // The number of checks that ran to their end, once it has settled: it reached `expected`
    // and stayed there for a moment (a check the clock started might still be on its way).
    int checks(int expected) {
        auto ended = [&] {
            int count = 0;
            for (const auto& line : statuses())
                count += line == "Up to date (1.0.0)";
            return count;
        };
        auto& loop = platform::RunLoop::main();
        (void)loop.runUntil([&] { return ended() == expected; }, std::chrono::seconds(30));
        (void)loop.runUntil([] { return false; }, std::chrono::milliseconds(300));
        return ended();
    }
};

TEST_F(UpdateTimer, FirstLaunchChecksAfter20SecondsAndThenAWeekLater) {
    controller().start();
    expectTheStartUpCheckAfter20Seconds();

    // The timer armed at start comes 60 s after it, finds the check 40 s old and re-arms for
    // the rest of the week.
    advance(40);
    EXPECT_EQ(checks(1), 1);
    advance(interval - 40 - 1);
    EXPECT_EQ(checks(1), 1);
    advance(1);
    EXPECT_EQ(checks(2), 2);
    // No alert for any of them.
    platform::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(alerts().empty());
}

// What start() leaves on the main run loop: the automatic-check timer with the delay and
// tolerance of the last attempt, the start-up check's block 20 s on, and the report flush.
TEST_F(UpdateTimer, StartSchedulesEachTimerWithItsTolerance) {
    using std::chrono::nanoseconds;
    using namespace std::chrono_literals;
    struct Row {
        const char* name;
        std::optional<double> lastAttemptAgo;
        bool automatic;
        std::optional<nanoseconds> delay, tolerance;  // of the automatic-check timer
    };
    const Row rows[] = {
        {"never checked", std::nullopt, true, 60s, 6s},
        {"8 days ago", 8 * 86'400, true, 60s, 6s},
        {"1 day ago", 86'400, true, 518'400s, 3600s},
        {"6 days 23 h 59 min 30 s ago", interval - 30, true, 60s, 6s},
        {"300 years ahead", -300 * 365.25 * 86'400, true, nanoseconds::max(), 3600s},
        {"automatic updates off", 86'400, false, std::nullopt, std::nullopt},
    };
    auto& loop = platform::RunLoop::main();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        dropController();
        advance(30);  // what the last row's controller left comes due and does nothing
        defaults.set("automaticUpdates", row.automatic);
        if (row.lastAttemptAgo) {
            defaults.setDate("lastUpdateAttempt", now() - *row.lastAttemptAgo);
        } else {
            defaults.remove("lastUpdateAttempt");
        }
        const auto before = loop.scheduled().size();
        controller().start();
        const auto at = loop.now();
        int automaticTimers = 0, startupChecks = 0, flushes = 0;
        for (const auto& entry : loop.scheduled()) {
            if (!entry.repeats && entry.interval > nanoseconds::zero()) {
                ++automaticTimers;
                EXPECT_EQ(entry.interval, row.delay);
                EXPECT_EQ(entry.tolerance, row.tolerance);
            } else if (!entry.repeats && entry.deadline - at == 20s) {
                ++startupChecks;
            } else if (entry.repeats && entry.interval == 1800s && entry.tolerance == 360s) {
                ++flushes;
            }
        }
        EXPECT_EQ(automaticTimers, row.delay ? 1 : 0);
        EXPECT_EQ(startupChecks, row.automatic ? 1 : 0);
        EXPECT_EQ(flushes, 1);
        EXPECT_EQ(loop.scheduled().size(),
                  before + (row.delay ? 1 : 0) + (row.automatic ? 1 : 0) + 1);
    }
}

TEST_F(UpdateTimer, RecentAttemptWaitsForTheRestOfTheWeek) {
    defaults.setDate("lastUpdateAttempt", now() - 86'400);
    controller().start();
    advance(20);  // the start-up check does not look at the last attempt
    EXPECT_EQ(checks(1), 1);
    // The timer was armed at start for the 6 days left, and then finds the start-up check's
    // attempt too recent; it re-arms for what is left of that one's week.
    advance(6 * 86'400);
    EXPECT_EQ(checks(1), 1);
    advance(86'400 - 1);
    EXPECT_EQ(checks(1), 1);
    advance(1);
    EXPECT_EQ(checks(2), 2);
}

// A stored attempt centuries ahead makes a delay past the run loop's range: the timer waits for
// it, and the start-up check still comes 20 s after launch and stores the real time.
TEST_F(UpdateTimer, AnAttemptCenturiesAheadStillChecksAtStartUp) {
    defaults.setDate("lastUpdateAttempt", now() + 300 * 365.25 * 86'400);
    controller().start();
    expectTheStartUpCheckAfter20Seconds();
    advance(interval);
    EXPECT_EQ(checks(1), 1);
}

TEST_F(UpdateTimer, AutomaticUpdatesOffMeansNoCheckUntilAsked) {
    defaults.set("automaticUpdates", false);
    controller().start();
    advance(8 * 86'400);
    EXPECT_EQ(checks(0), 0);
    EXPECT_EQ(controller().statusLine(), "Not checked yet");

    controller().checkNow();
    ASSERT_TRUE(waitForStatus("Up to date (1.0.0)"));
    EXPECT_EQ(helperRuns("check"), 1);
}

TEST_F(UpdateTimer, InvalidatedTimerStaysQuietUntilArmedAgain) {
    defaults.setDate("lastUpdateAttempt", now());
    defaults.set("automaticUpdates", false);
    controller().start();
    defaults.set("automaticUpdates", true);
    controller().armTimer();
    controller().invalidateTimer();
    advance(interval + 60);
    EXPECT_EQ(checks(0), 0);

    controller().armTimer();  // a week has passed: the next tick in 60 s checks
    advance(59);
    EXPECT_EQ(checks(0), 0);
    advance(1);
    EXPECT_EQ(checks(1), 1);
}

TEST_F(UpdateTimer, StartRestoresAnInterruptedInstall) {
    namespace fs = std::filesystem;
    // The process died mid-swap: the journal says so, the target lost its executable folder.
    const auto& target = environment.bundle;
    const auto backup = stateDir / "backup/Pivora-1.0.0.app";
    test::makeBundle(backup, "1.0.0");
    test::makeBundle(target, "1.0.1");
    fs::remove_all(target / "Contents/MacOS");
    test::writeFile(
        BundleInstaller::journalURL(stateDir),
        InstallJournal{"1.0.0", "1.0.1", target.string(), backup.string(), "swapping"}.encode());
    defaults.set("automaticUpdates", false);

    controller().start();
    EXPECT_EQ(controller().statusLine(), "Previous version restored after an interrupted update");
    EXPECT_EQ(statuses(),
              std::vector<std::string>{"Previous version restored after an interrupted update"});
    EXPECT_EQ(problems(),
              (std::vector<test::Problem>{
                  {"update_rolled_back", "restored previous version after interrupted install"}}));
    EXPECT_EQ(platform::Bundle(target).infoString("CFBundleShortVersionString"), "1.0.0");
    EXPECT_TRUE(fs::exists(target / "Contents/MacOS/Pivora"));
    EXPECT_FALSE(fs::exists(BundleInstaller::journalURL(stateDir)));

    // The next start finds nothing to restore and changes nothing.
    dropController();
    controller().start();
    EXPECT_EQ(problems().size(), 1u);
    EXPECT_EQ(statuses().size(), 1u);
}

}  // namespace
}  // namespace pivora
