#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "PivoraPlatform/Process.hpp"
#include "support/ProcessGroupProbe.hpp"
#include "support/TemporaryDirectory.hpp"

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

// A shell that starts a sleeping child of its own and prints its pid.
std::optional<ChildProcess> shellWithASleepingChild(ProcessGroup group, int& grandchild) {
    std::error_code error;
    auto child = ChildProcess::launch("/bin/sh", {"-c", "sleep 300 >/dev/null & echo $!; wait"},
                                      error, {}, group);
    EXPECT_TRUE(child) << error.message();
    if (!child) return child;
    // The shell keeps the pipe open, so read up to the line's end, not the pipe's.
    auto output = child->takeStandardOutput();
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos && output.read(&c, 1) == 1)
        line += c;
    grandchild = std::atoi(line.c_str());
    EXPECT_GT(grandchild, 0) << line;
    return child;
}

TEST(ChildProcess, JoinsTheCallersProcessGroupUnlessToldToLeadItsOwn) {
    int grandchild = -1;
    auto joined = shellWithASleepingChild(ProcessGroup::caller, grandchild);
    ASSERT_TRUE(joined);
    EXPECT_EQ(::getpgid(joined->processIdentifier()), ::getpgrp());
    joined->killProcessGroup();
    EXPECT_EQ(joined->exitStatus(), (ExitStatus{ExitStatus::Kind::signaled, SIGKILL}));
    // Only the child itself was ended: the rest of the caller's group is left alone.
    EXPECT_FALSE(test::processEnds(grandchild, 0ms));
    ::kill(grandchild, SIGKILL);

    auto leader = shellWithASleepingChild(ProcessGroup::own, grandchild);
    ASSERT_TRUE(leader);
    const int pid = leader->processIdentifier();
    EXPECT_EQ(::getpgid(pid), pid);
    EXPECT_EQ(::getpgid(grandchild), pid);
    leader->killProcessGroup();
    leader->killProcessGroup();  // reaped: no signal goes to a group that may be someone else's
}

TEST(ChildProcess, EndingTheProcessGroupLeavesNothingOfItRunning) {
    int grandchild = -1;
    auto child = shellWithASleepingChild(ProcessGroup::own, grandchild);
    ASSERT_TRUE(child);
    const int group = child->processIdentifier();
    EXPECT_FALSE(child->waitUntilExit(Clock::now() + 100ms));
    child->killProcessGroup();
    EXPECT_EQ(child->exitStatus(), (ExitStatus{ExitStatus::Kind::signaled, SIGKILL}));
    EXPECT_TRUE(test::processGroupEnds(group, 30s));
    EXPECT_TRUE(test::processEnds(grandchild, 30s));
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

// Each routing of each stream, with a child that writes to both output streams and echoes what
// it reads.
TEST(ChildProcess, RoutesEachStreamAsAsked) {
    using R = StreamRouting;
    const std::string script = "echo out; echo err >&2; cat; readlink /proc/self/fd/0 >&2";
    struct Case {
        StandardStreams streams;
        std::string output;  // what the output pipe carries
        std::string error;   // what the error pipe carries
    };
    const Case cases[] = {
        {{R::pipe, R::pipe, R::pipe}, "out\nfed\n", "err\npipe:"},
        {{R::nullDevice, R::pipe, R::nullDevice}, "out\n", ""},
        {{R::nullDevice, R::nullDevice, R::pipe}, "", "err\n/dev/null\n"},
        {{R::nullDevice, R::pipe, R::pipe}, "out\n", "err\n/dev/null\n"},
    };
    for (const auto& c : cases) {
        std::error_code error;
        auto child = ChildProcess::launch("/bin/sh", {"-c", script}, error, c.streams);
        ASSERT_TRUE(child) << error.message();
        auto input = child->takeStandardInput();
        if (c.streams.input == R::pipe) {
            EXPECT_TRUE(input.write("fed\n", 4));
            input.close();
        } else {
            EXPECT_FALSE(input.write("x", 1));
        }
        auto output = child->takeStandardOutput();
        auto errors = child->takeStandardError();
        std::string err;
        std::thread drainError([&] { err = readAll(errors); });
        auto out = readAll(output);
        drainError.join();
        child->waitUntilExit();
        EXPECT_EQ(out, c.output);
        // A pipe's name carries its inode: compare up to it.
        EXPECT_EQ(err.substr(0, c.error.size()), c.error);
        if (c.streams.input != R::pipe) {
            EXPECT_EQ(err, c.error);
        }
        EXPECT_EQ(child->exitStatus(), (ExitStatus{ExitStatus::Kind::exited, 0}));
    }
}

// An inherited stream is the caller's own: here the file the caller's descriptors point at.
TEST(ChildProcess, InheritedStreamsReachTheCallersFiles) {
    test::TemporaryDirectory dir;
    const auto file = dir / "caller.txt";
    int saved = ::dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    int target = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(target, 0);
    ::dup2(target, STDERR_FILENO);
    ::close(target);

    std::error_code error;
    auto child = ChildProcess::launch(
        "/bin/sh", {"-c", "echo to-caller >&2; echo piped"}, error,
        {StreamRouting::nullDevice, StreamRouting::pipe, StreamRouting::inherit});
    std::string out;
    if (child) {
        auto output = child->takeStandardOutput();
        out = readAll(output);
        child->waitUntilExit();
    }
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ASSERT_TRUE(child) << error.message();
    EXPECT_EQ(out, "piped\n");
    EXPECT_EQ(test::readFile(file), "to-caller\n");
}

TEST(ChildProcess, TellsAnExitStatusFromADeathBySignal) {
    struct Case {
        const char* script;
        ExitStatus expected;
    };
    const Case cases[] = {
        {"exit 0", {ExitStatus::Kind::exited, 0}},
        {"exit 3", {ExitStatus::Kind::exited, 3}},
        {"kill -KILL $$", {ExitStatus::Kind::signaled, SIGKILL}},
        {"kill -TERM $$", {ExitStatus::Kind::signaled, SIGTERM}},
    };
    for (const auto& c : cases) {
        std::error_code error;
        auto child = ChildProcess::launch(
            "/bin/sh", {"-c", c.script}, error,
            {StreamRouting::nullDevice, StreamRouting::nullDevice, StreamRouting::nullDevice});
        ASSERT_TRUE(child) << error.message();
        EXPECT_FALSE(child->exitStatus()) << "known only once reaped";
        EXPECT_TRUE(child->waitUntilExit(Clock::now() + 30s));
        EXPECT_EQ(child->exitStatus(), c.expected) << c.script;
    }
    EXPECT_TRUE((ExitStatus{ExitStatus::Kind::exited, 3}).exitedWith(3));
    EXPECT_FALSE((ExitStatus{ExitStatus::Kind::signaled, 3}).exitedWith(3));
}

TEST(ChildProcess, WritingToAChildThatStoppedReadingFailsWithoutSignal) {
    std::error_code error;
    auto child = ChildProcess::launch(
        "/bin/true", {}, error,
        {StreamRouting::pipe, StreamRouting::nullDevice, StreamRouting::nullDevice});
    ASSERT_TRUE(child) << error.message();
    child->waitUntilExit();
    auto input = child->takeStandardInput();
    const std::string block(1 << 16, 'x');
    EXPECT_FALSE(input.write(block.data(), block.size()));
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

}  // namespace
}  // namespace pivora::platform
