// The delegate's start-up and its permissions: the prompts shown once, the quiet retry, the stall
// report, the tap that cannot be made and the status file. The process-level road (the real
// program, its socket, its exit) is in tests/e2e.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "AppDelegateFixture.hpp"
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

}  // namespace
}  // namespace pivora::test
