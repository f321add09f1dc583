// The delegate's start-up and its permissions: the prompts shown once, the quiet retry, the stall
// report, the tap that cannot be made and the status file. The process-level road (the real
// program, its socket, its exit) is in tests/e2e.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "AppDelegateFixture.hpp"
#include "Pivora/StatusFile.hpp"
#include "PivoraPlatform/RunLoop.hpp"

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

}  // namespace
}  // namespace pivora::test
