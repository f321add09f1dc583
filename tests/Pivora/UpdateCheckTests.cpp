// The check and download half of the controller against a helper that gives fixed answers: each
// outcome's status line, problem record and (for a manual check only) alert.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ControllerFixture.hpp"

namespace pivora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Problem;
using Alert = std::pair<std::string, std::string>;

// An update as the helper describes it. Only the kind varies, so a row that changes it tests
// nothing else.
json offer(const std::string& kind = "zip") {
    return {{"version", "1.0.1"},
            {"kind", kind},
            {"file", "Pivora-1.0.1.zip"},
            {"size", 10},
            {"sha256", "00"}};
}
// A refusal by the helper. The controller joins code and message with a blank, so check_failed and
// "update server error: HTTP 500" become the detail of one problem record.
json failure(const std::string& code, const std::string& message) {
    return {{"ok", false}, {"error", code}, {"message", message}};
}

// Failed checks, downloads and unpacking all end in this status and alert; only the problem record
// tells them apart.
const char* const checkFailed = "Update check failed — will retry";
const Alert checkFailedAlert{"Update check failed",
                             "Something went wrong; the details were written to the local log."};

// One scripted outcome, run once as an automatic and once as a manual check. The statuses must not
// be empty: the last one ends the wait, and the first one tells whether a download is expected.
struct Row {
    const char* name;
    json answers;                       // by command
    std::vector<std::string> statuses;  // after "Checking for updates…"
    std::vector<Problem> problems;
    std::optional<Alert> alert;          // shown when manual
    std::optional<std::string> logLine;  // an INFO line
};

std::vector<Row> rows() {
    const std::vector<std::string> downloading{"Downloading 1.0.1…"};
    // Puts the downloading status in front of the outcome, for rows whose check gets as far as the
    // download.
    auto after = [&](std::vector<std::string> more) {
        auto all = downloading;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // A package kind must match zip exactly, so ZIP fails before any download starts. A failed
    // download counts as an invalid signature when its code is hash_mismatch or its message
    // contains signature in any case. The word hash in the message alone is not enough: "sha256
    // hash differs" with the code download_failed stays a download failure. A successful download
    // answer needs a path or an offline reason; without either it is an unexpected result.
    return {
        {"up to date",
         {{"check", {{"ok", true}}}},
         {"Up to date (1.0.0)"},
         {},
         Alert{"Pivora is up to date", "Version 1.0.0 is the latest."},
         {}},
        {"offline check",
         {{"check", {{"ok", true}, {"offline", "no route to host"}}}},
         {"Offline — will retry"},
         {},
         Alert{"Can't reach the update server", "Pivora will try again later."},
         "INFO update check offline: no route to host"},
        {"failed check",
         {{"check", failure("check_failed", "update server error: HTTP 500")}},
         {checkFailed},
         {{"update_check_failed", "check_failed update server error: HTTP 500"}},
         checkFailedAlert,
         {}},
        {"kind in capitals",
         {{"check", {{"ok", true}, {"update", offer("ZIP")}}}},
         {checkFailed},
         {{"update_check_failed", "unsupported package kind ZIP"}},
         checkFailedAlert,
         {}},
        {"empty kind",
         {{"check", {{"ok", true}, {"update", offer("")}}}},
         {checkFailed},
         {{"update_check_failed", "unsupported package kind "}},
         checkFailedAlert,
         {}},
        {"download offline",
         {{"check", {{"ok", true}, {"update", offer()}}},
          {"download", {{"ok", true}, {"update", offer()}, {"offline", "reset by peer"}}}},
         after({"Download interrupted — will resume"}),
         {},
         Alert{"Download interrupted", "It will resume at the next check."},
         "INFO download interrupted: reset by peer"},
        {"download failed",
         {{"check", {{"ok", true}, {"update", offer()}}},
          {"download", failure("download_failed", "download interrupted: timeout")}},
         after({checkFailed}),
         {{"update_download_failed", "download_failed download interrupted: timeout"}},
         checkFailedAlert,
         {}},
        {"hash in the code",
         {{"check", {{"ok", true}, {"update", offer()}}},
          {"download", failure("hash_mismatch", "the package differs")}},
         after({checkFailed}),
         {{"update_signature_invalid", "hash_mismatch the package differs"}},
         checkFailedAlert,
         {}},
        {"signature in the message, any case",
         {{"check", {{"ok", true}, {"update", offer()}}},
          {"download", failure("error", "Bad SigNaTuRe")}},
         after({checkFailed}),
         {{"update_signature_invalid", "error Bad SigNaTuRe"}},
         checkFailedAlert,
         {}},
        {"hash only in the message",
         {{"check", {{"ok", true}, {"update", offer()}}},
          {"download", failure("download_failed", "sha256 hash differs")}},
         after({checkFailed}),
         {{"update_download_failed", "download_failed sha256 hash differs"}},
         checkFailedAlert,
         {}},
        {"download up to date",
         {{"check", {{"ok", true}, {"update", offer()}}}, {"download", {{"ok", true}}}},
         after({checkFailed}),
         {{"update_download_failed", "unexpected helper result"}},
         checkFailedAlert,
         {}},
        {"download only available",
         {{"check", {{"ok", true}, {"update", offer()}}},
          {"download", {{"ok", true}, {"update", offer()}}}},
         after({checkFailed}),
         {{"update_download_failed", "unexpected helper result"}},
         checkFailedAlert,
         {}},
    };
}

class UpdateCheck : public test::ControllerTest {
  protected:
    // Runs one check, manual or the automatic one 20 s after start, until its last status.
    void runCheck(bool manual, const std::string& lastStatus) {
        // Taken before the check starts, so that the same status from an earlier run cannot end
        // the wait.
        const auto from = statuses().size();
        if (manual) {
            controller().checkNow();
        } else {
            // The start only schedules the check; the manual clock has to move 20 s before it
            // runs.
            controller().start();
            advance(20);
        }
        ASSERT_TRUE(waitForStatus(lastStatus, from)) << testing::PrintToString(statuses());
    }
};

TEST_F(UpdateCheck, EveryOutcome) {
    // Twelve rows run twice in one fixture, which keeps adding to its records. The sizes taken
    // before each run mark where the new entries begin.
    for (const auto& row : rows()) {
        for (bool manual : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (manual ? ", manual" : ", automatic"));
            scriptHelper(row.answers);
            // A manual run does not move the clock, so the time left by the automatic run before
            // it would equal now() and hide a missing update.
            defaults.remove("lastUpdateAttempt");
            const auto statusesBefore = statuses().size();
            const auto problemsBefore = problems().size();
            const auto alertsBefore = alerts().size();
            const auto logBefore = logText().size();
            const auto callsBefore = helperCalls().size();

            runCheck(manual, row.statuses.back());

            auto seen = statuses();
            std::vector<std::string> expected{"Checking for updates…"};
            expected.insert(expected.end(), row.statuses.begin(), row.statuses.end());
            EXPECT_EQ(std::vector<std::string>(seen.begin() + statusesBefore, seen.end()),
                      expected);
            // The last status is also stored, which is how a later controller can show it.
            EXPECT_EQ(defaults.string("updateStatus"), row.statuses.back());
            EXPECT_EQ(defaults.date("lastUpdateAttempt"), now());

            auto recorded = problems();
            EXPECT_EQ(std::vector<Problem>(recorded.begin() + problemsBefore, recorded.end()),
                      row.problems);
            // A check may take a minute, a download fifteen.
            std::vector<test::HelperCall> expectedCalls{{"check", 60}};
            // In the row with the kind in capitals the first status is already the failure, so
            // only the check may have run.
            if (row.statuses.front() == "Downloading 1.0.1…")
                expectedCalls.emplace_back("download", 900);
            const auto calls = helperCalls();
            EXPECT_EQ(std::vector<test::HelperCall>(calls.begin() + callsBefore, calls.end()),
                      expectedCalls);
            if (row.logLine) {
                // The search starts at the old end of the log, so a line from an earlier run does
                // not count.
                EXPECT_NE(logText().find(*row.logLine, logBefore), std::string::npos);
            }

            if (manual && row.alert) {
                ASSERT_TRUE(waitForAlerts(alertsBefore + 1));
                EXPECT_EQ(alerts().back(), *row.alert);
                // The alert has to come to the front even while another application is active.
                const auto activations = session->state()["activations"];
                ASSERT_FALSE(activations.empty());
                EXPECT_EQ(activations.back()["ignoringOtherApps"], true);
            }
            // Lets work still queued on the loop finish, so that an alert too many would be
            // counted. An automatic run must add none, even where the row lists one.
            platform::RunLoop::main().runUntilIdle();
            EXPECT_EQ(alerts().size(), alertsBefore + (manual && row.alert ? 1 : 0));
            // The next run then gets a new controller, with a start-up check of its own.
            dropController();
        }
    }
}

TEST_F(UpdateCheck, OfferFoundWhileAutomaticUpdatesAreOffIsOnlyShown) {
    scriptHelper({{"check", {{"ok", true}, {"update", offer()}}}});
    controller().start();  // the start-up check is scheduled while they are on
    // Switched off after the check was scheduled: the check still runs, but the offer it finds
    // must not be downloaded.
    defaults.set("automaticUpdates", false);
    advance(20);
    ASSERT_TRUE(waitForStatus("Update 1.0.1 available"));
    EXPECT_EQ(statuses(),
              (std::vector<std::string>{"Checking for updates…", "Update 1.0.1 available"}));
    EXPECT_TRUE(problems().empty());
    // An alert or a further step could still be queued when the status appears.
    platform::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(alerts().empty());
}

TEST_F(UpdateCheck, ManualCheckWaitsForTheAutomaticOneAndRunsInFull) {
    // The automatic check gets a downloaded answer, which the check command never gives and
    // which changes nothing; the manual one behind it finds nothing newer.
    scriptHelper(
        {{"check",
          {{{"ok", true}, {"update", offer()}, {"path", "/nowhere.zip"}}, {{"ok", true}}}}});
    // Holds the automatic check inside the helper, so that the manual one is certain to arrive
    // while it is running.
    closeGate("check", 1);
    controller().start();
    advance(20);
    ASSERT_TRUE(waitForStatus("Checking for updates…"));
    // The status alone does not show that the helper has been started, so its run count is awaited
    // as well.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return helperRuns("check") == 1; },
                                                   std::chrono::seconds(30)));
    controller().checkNow();
    platform::RunLoop::main().runUntilIdle();
    // A second checking line here would mean that the manual check had not waited its turn.
    EXPECT_EQ(statuses(), std::vector<std::string>{"Checking for updates…"});

    openGate("check", 1);
    // Only the second answer can lead to this status, because the first one carries an update.
    ASSERT_TRUE(waitForStatus("Up to date (1.0.0)"));
    EXPECT_EQ(statuses(),
              (std::vector<std::string>{"Checking for updates…", "Checking for updates…",
                                        "Up to date (1.0.0)"}));
    // Two runs show that the manual request was queued and not merged into the check already under
    // way.
    EXPECT_EQ(helperRuns("check"), 2);
    ASSERT_TRUE(waitForAlerts(1));
    EXPECT_EQ(alerts().back(), (Alert{"Pivora is up to date", "Version 1.0.0 is the latest."}));
}

TEST_F(UpdateCheck, DroppingTheControllerNeverWaitsForABlockedHelper) {
    scriptHelper({{"check", {{"ok", true}}}});
    closeGate("check", 1);
    controller().checkNow();
    // The controller must be dropped while the helper is really running, not before it has
    // started.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return helperRuns("check") == 1; },
                                                   std::chrono::seconds(30)));
    controller().checkNow();  // waits behind the first one
    // The helper holds the queue for up to two minutes; dropping the controller does not wait.
    const auto before = std::chrono::steady_clock::now();
    dropController();
    // The gate is still closed at this point, so a destructor that waited for the helper would run
    // far past this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));

    // The check goes on without the controller and ends normally; no alert is shown for it.
    openGate("check", 1);
    // The status is still seen because the fixture keeps the list itself, apart from the
    // controller.
    ASSERT_TRUE(waitForStatus("Up to date (1.0.0)"));
    // The check still waiting when the controller went never starts.
    (void)platform::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(300));
    // The loop has had 300 ms to start the second check after the first one ended, so a count of
    // one means it was given up.
    EXPECT_EQ(helperRuns("check"), 1);
    EXPECT_TRUE(alerts().empty());
}

TEST_F(UpdateCheck, EveryStatusChangeIsToldOnTheMainThread) {
    scriptHelper({{"check", {{"ok", true}}}});
    int told = 0, offMain = 0;
    controller().setOnStatusChange([&] {
        ++told;
        // Adds one for each call that arrives on a thread other than the loop's.
        offMain += !platform::RunLoop::main().isLoopThread();
    });
    controller().checkNow();
    ASSERT_TRUE(waitForStatus("Up to date (1.0.0)"));
    // Lets a surplus notification arrive before the calls are counted.
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(told, 2);  // "Checking for updates…", then the outcome
    EXPECT_EQ(offMain, 0);
}

// Unpacking cannot even begin: a platform error, not a refused package.
TEST_F(UpdateCheck, AStagingErrorThatIsNoVerificationFailureIsACheckFailure) {
    const auto zip = home / "Pivora-1.0.1.zip";
    test::writeFile(zip, "PK");
    // The path in the download answer is what takes the controller on to verifying the package.
    scriptHelper({{"check", {{"ok", true}, {"update", offer()}}},
                  {"download", {{"ok", true}, {"update", offer()}, {"path", zip.string()}}}});
    // The state directory is a plain file, so its staging folder cannot be made.
    fs::create_directories(stateDir.parent_path());
    test::writeFile(stateDir, "in the way");
    std::string expected;
    // The same failure is provoked here to get its exact text, which depends on the platform and
    // the path. Without the exception the text stays empty and the test stops at the assertion
    // below.
    try {
        fs::create_directories(stateDir / "staging");
    } catch (const fs::filesystem_error& error) {
        expected = error.what();
    }
    ASSERT_NE(expected, "");

    controller().checkNow();
    ASSERT_TRUE(waitForStatus(checkFailed)) << testing::PrintToString(statuses());
    EXPECT_EQ(statuses(), (std::vector<std::string>{"Checking for updates…", "Downloading 1.0.1…",
                                                    "Verifying 1.0.1…", checkFailed}));
    // The detail is the error's own text with no helper code in front, and the record is an
    // install failure, not an invalid signature.
    EXPECT_EQ(problems(), (std::vector<Problem>{{"update_install_failed", expected}}));
    // The package itself was not refused, so the downloaded file must stay.
    EXPECT_TRUE(fs::exists(zip));
    ASSERT_TRUE(waitForAlerts(1));
    EXPECT_EQ(alerts().back(), checkFailedAlert);
}

TEST_F(UpdateCheck, TheRunningApplicationsEnvironment) {
    // This test program is no bundle: its folder stands for one without an Info.plist.
    const auto running = UpdateController::Environment::runningApplication();
    // Without an Info.plist there is no version to read, and 0.0.0 takes its place.
    EXPECT_EQ(running.installed, "0.0.0");
    EXPECT_EQ(running.helper, running.bundle.string() + "/Contents/Helpers/pv-updater");
    // The state folder follows HOME, which the fixture points at a temporary directory.
    EXPECT_EQ(running.stateDir, home / "Library/Application Support/Pivora/updates");
}

TEST_F(UpdateCheck, StoredStatusSurvivesUntilTheNextChange) {
    EXPECT_EQ(controller().statusLine(), "Not checked yet");
    // Dropping the controller makes the next call build a new one, which has to take its status
    // from the defaults.
    dropController();
    defaults.set("updateStatus", "Up to date (0.9.0)");
    EXPECT_EQ(controller().statusLine(), "Up to date (0.9.0)");
    EXPECT_EQ(controller().installed(), "1.0.0");
    EXPECT_EQ(&controller().defaults(), &defaults);
    EXPECT_TRUE(defaults.boolean("automaticUpdates"));  // registered, not stored
    // Creating a controller and reading from it must leave the disk alone; the state folder is not
    // made for that.
    EXPECT_FALSE(fs::exists(stateDir));
}

}  // namespace
}  // namespace pivora
