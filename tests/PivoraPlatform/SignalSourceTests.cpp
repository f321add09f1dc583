/*
 * Raises SIGTERM in this process and runs a loop until the handler has counted it, on the loop's
 * own thread. The source must exist before the first raise, since by default the signal would end
 * the process.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "PivoraPlatform/RunLoop.hpp"
#include "PivoraPlatform/SignalSource.hpp"

namespace pivora::platform {
namespace {

using namespace std::chrono_literals;

TEST(SignalSource, TerminationSignalArrivesOnTheLoopInsteadOfEndingTheProcess) {
    RunLoop loop;
    int delivered = 0;
    bool onLoop = false;
    SignalSource source(loop, SIGTERM, [&] {
        ++delivered;
        onLoop = loop.isLoopThread();
    });
    std::raise(SIGTERM);
    EXPECT_TRUE(loop.runUntil([&] { return delivered == 1; }, 5s));
    EXPECT_TRUE(onLoop);
    std::raise(SIGTERM);  // the source stays armed
    EXPECT_TRUE(loop.runUntil([&] { return delivered == 2; }, 5s));
}

}  // namespace
}  // namespace pivora::platform
