#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "PivoraPlatform/Process.hpp"

namespace pivora::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string readAll(PipeReader& pipe) {
    std::string bytes;
    char buffer[4096];
    while (std::size_t n = pipe.read(buffer, sizeof buffer))
        bytes.append(buffer, n);
    return bytes;
}

// Runs `sh -c script` and returns what it printed.
std::string shellOutput(const std::string& script) {
    std::error_code error;
    auto child = ChildProcess::launch("/bin/sh", {"-c", script}, error);
    if (!child) return "launch failed: " + error.message();
    auto output = child->takeStandardOutput();
    auto bytes = readAll(output);
    EXPECT_TRUE(child->waitUntilExit(Clock::now() + 30s));
    return bytes;
}

TEST(ChildProcess, PassesArgumentsAndPipesStandardOutput) {
    std::error_code error;
    auto child = ChildProcess::launch(
        "/bin/sh", {"-c", "printf '[%s]' \"$@\"; printf 'to stderr' >&2", "zero", "one two", ""},
        error);
    ASSERT_TRUE(child) << error.message();
    auto output = child->takeStandardOutput();
    EXPECT_EQ(readAll(output), "[one two][]");
    EXPECT_TRUE(child->waitUntilExit(Clock::now() + 30s));
}

TEST(ChildProcess, StandardErrorIsTheNullDevice) {
    EXPECT_EQ(shellOutput("readlink /proc/self/fd/2"), "/dev/null\n");
}

TEST(ChildProcess, OnlyTheStandardStreamsAreInherited) {
    int open = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(open, 3);
    EXPECT_EQ(shellOutput("test -e /proc/$$/fd/" + std::to_string(open) + " && echo leaked"), "");
    ::close(open);
}

TEST(ChildProcess, StartsWithDefaultSignalsWhateverTheCallerIgnoresOrBlocks) {
    struct sigaction ignore {
    }, saved{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTERM, &ignore, &saved);
    sigset_t set, savedMask;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, &savedMask);

    auto status = shellOutput("exec sed -n 's/^Sig\\(Blk\\|Ign\\):\\t//p' /proc/self/status");

    pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
    sigaction(SIGTERM, &saved, nullptr);
    std::istringstream masks(status);
    std::string blocked, ignored;
    masks >> blocked >> ignored;
    const auto bit = 1ULL << (SIGTERM - 1);
    EXPECT_EQ(std::stoull(blocked, nullptr, 16) & bit, 0u) << status;
    EXPECT_EQ(std::stoull(ignored, nullptr, 16) & bit, 0u) << status;
}

TEST(ChildProcess, AMissingExecutableIsALaunchError) {
    std::error_code error;
    auto child = ChildProcess::launch("/nonexistent/program", {}, error);
    EXPECT_FALSE(child);
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST(ChildProcess, WaitsUntilADeadlineAndTerminatesOnRequest) {
    std::error_code error;
    auto child = ChildProcess::launch("/bin/sleep", {"60"}, error);
    ASSERT_TRUE(child) << error.message();
    auto start = Clock::now();
    EXPECT_FALSE(child->waitUntilExit(start + 100ms));
    EXPECT_GE(Clock::now() - start, 100ms);
    child->terminate();
    EXPECT_TRUE(child->waitUntilExit(Clock::now() + 30s));
    child->terminate();  // reaped: no signal goes to a pid that may be someone else's now
    EXPECT_TRUE(child->waitUntilExit(Clock::now()));
}

TEST(ChildProcess, DroppingTheHandleReapsTheChildLater) {
    std::error_code error;
    int pid = -1;
    {
        auto child = ChildProcess::launch("/bin/sleep", {"0.2"}, error);
        ASSERT_TRUE(child) << error.message();
        pid = child->processIdentifier();
    }
    // A zombie would still answer kill(); a reaped child is gone.
    bool gone = false;
    for (int i = 0; i < 1000 && !gone; ++i) {
        gone = ::kill(pid, 0) != 0 && errno == ESRCH;
        if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace pivora::platform
