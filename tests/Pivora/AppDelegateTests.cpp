// The delegate's start-up and its permissions: the prompts shown once, the quiet retry, the stall
// report, the tap that cannot be made and the status file. The process-level road (the real
// program, its socket, its exit) is in tests/e2e.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "AppDelegateFixture.hpp"
#include "Pivora/StatusFile.hpp"
#include "PivoraCore/Diagnostics/URLSessionTransport.hpp"
#include "PivoraPlatform/RunLoop.hpp"
#include "support/StatusLine.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/TestHttpsServer.hpp"

namespace pivora::test {
namespace {

using nlohmann::json;
using platform::RunLoop;
using namespace std::chrono_literals;

TEST_F(AppDelegateTest, StallIsReportedOnceJustAfterSixHundredSeconds) {
    auto& app = launch();
    EXPECT_TRUE(app.retrying());
    RunLoop::main().advance(600s);  // the tick at exactly 600 s reports nothing
    EXPECT_EQ(logCount("permission_missing"), 0);

    permit(/*accessibility=*/true, /*inputMonitoring=*/false);
    RunLoop::main().advance(2s);
    EXPECT_TRUE(app.engine().tap().isRunning());
    EXPECT_EQ(logCount("permission_missing accessibility=true inputMonitoring=false"), 1);

    RunLoop::main().advance(120s);
    EXPECT_EQ(logCount("permission_missing"), 1);

    permit(true, true);
    RunLoop::main().advance(2s);
    EXPECT_TRUE(app.engine().hid().isStarted());
    EXPECT_FALSE(app.retrying());
}

TEST_F(AppDelegateTest, BothGrantedAtLaunchStartsEverythingWithoutPromptOrTimer) {
    permit(true, true);
    auto& app = launch();
    EXPECT_FALSE(app.retrying());
    EXPECT_TRUE(app.engine().tap().isRunning());
    EXPECT_TRUE(app.engine().hid().isStarted());
    EXPECT_TRUE(defaults.boolean("permissionPromptShown"));
    EXPECT_EQ(sessionState()["prompts"], json::array());
    RunLoop::main().advance(3600s);
    EXPECT_EQ(logCount("permission_missing"), 0);
}

// The main thread runs the event tap, so it never waits for the status file's disk: while the
// first write is held up there, devices keep arriving, and once the disk answers the file ends at
// the newest state, the lines overtaken meanwhile skipped.
TEST_F(AppDelegateTest, AStatusWriteHeldUpAtTheDiskHoldsUpNothingElse) {
    std::mutex mutex;
    std::condition_variable changed;
    bool diskAnswers = false, timedOut = false, onMainThread = false;
    std::vector<std::string> written;
    const auto mainThread = std::this_thread::get_id();
    environment.writeStatusFile = [&](const std::filesystem::path& directory,
                                      std::string_view line) {
        {
            std::unique_lock lock(mutex);
            onMainThread = onMainThread || std::this_thread::get_id() == mainThread;
            written.emplace_back(line);
            changed.notify_all();
            // A write on the main thread would hold the test up here: it gives up after a while.
            if (!changed.wait_for(lock, 10s, [&] { return diskAnswers; })) timedOut = true;
        }
        StatusFile::write(directory, line);
    };
    permit(true, true);
    auto& app = launch();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return !written.empty(); }));
    }
    addMouse(1, "Zeta");
    addMouse(2, "Alpha");
    addMouse(3, "Mid");
    EXPECT_EQ(app.engine().attributor().connected().size(), 3u);
    {
        std::lock_guard lock(mutex);
        diskAnswers = true;
    }
    changed.notify_all();

    const auto status = statusFile();
    std::lock_guard lock(mutex);
    EXPECT_FALSE(onMainThread);
    EXPECT_FALSE(timedOut);
    ASSERT_EQ(written.size(), 2u) << "the launch's line, then the newest";
    EXPECT_NE(written[0].find("devices=[]"), std::string::npos) << written[0];
    EXPECT_NE(written[1].find(R"(devices=["Zeta", "Alpha", "Mid"])"), std::string::npos)
        << written[1];
    EXPECT_EQ(status, written[1]);
}

// The system prompts come only with the first launch ever, and the application keeps to that
// itself: the stand-in asks for Input Monitoring once per session state by itself, so here that
// state forgets its prompts, and neither the retry ticks nor a later launch ask again.
TEST_F(AppDelegateTest, ThePromptsComeOnlyWithTheFirstLaunchEver) {
    launch();
    EXPECT_EQ(sessionState()["prompts"], json({"inputMonitoring", "accessibility"}));
    EXPECT_TRUE(defaults.boolean("permissionPromptShown"));

    auto forgetPrompts = [&] {
        writeFile(home / "session/system.json",
                  R"({"accessibility": false, "inputMonitoring": false})");
    };
    forgetPrompts();
    RunLoop::main().advance(6s);  // three retry ticks
    EXPECT_EQ(sessionState()["prompts"], json::array());

    launch();
    RunLoop::main().advance(2s);
    EXPECT_EQ(sessionState()["prompts"], json::array());
    EXPECT_TRUE(delegate->retrying());
}

// The CSV log follows the stored switch at launch.
TEST_F(AppDelegateTest, TheStoredScrollEventLogSwitchIsFollowedAtLaunch) {
    permit(true, true);
    const struct {
        const char* name;
        std::optional<bool> stored;
        bool on;
    } rows[] = {{"absent", std::nullopt, false}, {"false", false, false}, {"true", true, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.stored) {
            defaults.set("diagnosticLog", *row.stored);
        } else {
            defaults.remove("diagnosticLog");
        }
        auto& app = launch();
        EXPECT_EQ(app.engine().log().isOn(), row.on);
        EXPECT_EQ(menu()[12]["checked"], row.on);
    }
}

// A tap the system refuses although Accessibility is granted is recorded with its detail, and
// again at each retry while a permission is missing; with both present at launch there is no
// retry, so it is recorded once.
TEST_F(AppDelegateTest, ATapTheSystemRefusesIsRecordedAtEachTry) {
    const std::string record = "ERROR event_tap_create_failed trusted but tapCreate returned nil";
    const struct {
        const char* name;
        bool inputMonitoring;
        int afterLaunch, afterTwoTicks;
    } rows[] = {{"both granted", true, 1, 1}, {"input monitoring missing", false, 1, 3}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(perform({{"cmd", "system"},
                           {"accessibility", true},
                           {"inputMonitoring", row.inputMonitoring},
                           {"tapCreateFails", true}})["ok"],
                  true);
        const int before = logCount(record);
        auto& app = launch();
        EXPECT_EQ(logCount(record) - before, row.afterLaunch);
        EXPECT_FALSE(app.engine().tap().isRunning());
        EXPECT_NE(statusFile().find("accessibility=true inputMonitoring=" +
                                    std::string(row.inputMonitoring ? "true" : "false") +
                                    " tapRunning=false"),
                  std::string::npos)
            << statusFile();
        RunLoop::main().advance(4s);
        EXPECT_EQ(logCount(record) - before, row.afterTwoTicks);
        EXPECT_EQ(app.retrying(), !row.inputMonitoring);

        // Once the system relents, the next tick starts the tap and nothing more is recorded.
        ASSERT_EQ(perform({{"cmd", "system"}, {"tapCreateFails", false}})["ok"], true);
        RunLoop::main().advance(2s);
        EXPECT_EQ(app.engine().tap().isRunning(), !row.inputMonitoring);
        EXPECT_EQ(logCount(record) - before, row.afterTwoTicks);
    }
}

// What the previous run left queued is sent at launch, not half an hour later.
TEST_F(AppDelegateTest, ReportsLeftQueuedAreSentAtLaunch) {
    defaults.set(DiagnosticsCenter::optInKey, true);
    diagnostics->record(DiagCode::crash, "EXC_BAD_ACCESS in main");
    diagnostics->waitIdle();
    ASSERT_EQ(diagnostics->queuedCount(), 1);

    TemporaryDirectory root;
    TestHttpsServer server({root.path()});
    server.setRules(json::array({{{"status", 200}}}));
    auto transport = URLSessionTransport::make(server.url("/diag/v1/report"));
    ASSERT_TRUE(transport);
    transport->setAdditionalRootCertificatesForTesting(TestHttpsServer::rootCertificate());
    sendReportsThrough(std::move(transport));
    permit(true, true);
    launch();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return diagnostics->queuedCount() == 0; }, 60s));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/diag/v1/report");
    EXPECT_EQ(json::parse(requests[0].body)["code"], "crash");
}

// Every field of the status line comes from its own source: here each of them differs from the
// ones a mix-up could take it from (accessibility and input monitoring, the tap and
// accessibility, "Enabled" and its default), and the devices keep their order of arrival.
TEST_F(AppDelegateTest, TheStatusLineTakesEachFieldFromItsOwnSource) {
    permit(/*accessibility=*/true, /*inputMonitoring=*/false);
    auto& app = launch();
    ASSERT_TRUE(app.engine().tap().isRunning());
    click({"Enabled"});
    // Accessibility withdrawn later leaves the tap running; Input Monitoring arrives.
    permit(false, true);
    RunLoop::main().advance(2s);
    ASSERT_TRUE(app.engine().hid().isStarted());
    addMouse(1, "Zeta");
    addMouse(2, "Alpha");

    const auto status = statusFile();
    EXPECT_EQ(test::statusFields(status),
              "accessibility=false inputMonitoring=true tapRunning=true "
              "devices=[\"Zeta\", \"Alpha\"] enabled=false systemNatural=true\n");
}

}  // namespace
}  // namespace pivora::test
