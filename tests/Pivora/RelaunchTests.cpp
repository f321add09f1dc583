// The relaunch at process level: the shell command the controller starts waits for the old
// process to be gone, then the open stand-in starts the bundle's executable as a new instance.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "Pivora/UpdateController.hpp"
#include "PivoraPlatform/Process.hpp"
#include "PivoraPlatform/SystemProgram.hpp"
#include "support/RunProgram.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ChildProcess;
using platform::StreamRouting;

// A bundle whose executable writes its own path, its process and session identifiers to the
// file RELAUNCH_MARKER names.
void makeProbeBundle(const fs::path& bundle, const std::string& executable = "Probe") {
    // The property list names whatever executable the caller asks for, but the script is written
    // as Probe in either case. Another name therefore gives a bundle whose entry does not lead to
    // the script.
    test::writeFile(bundle / "Contents/Info.plist",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
                    "<key>CFBundleExecutable</key><string>" +
                        executable + "</string>\n</dict></plist>\n");
    const auto program = bundle / "Contents/MacOS/Probe";
    // Field 6 of the stat line is the session identifier. The marker is written under a temporary
    // name and then moved, so a test that sees it exist never reads half of it.
    test::writeFile(program,
                    "#!/bin/sh\n"
                    "sid=$(cut -d' ' -f6 /proc/$$/stat)\n"
                    "printf '%s\\n%s %s\\n' \"$0\" $$ \"$sid\" > \"$RELAUNCH_MARKER.tmp\"\n"
                    "mv \"$RELAUNCH_MARKER.tmp\" \"$RELAUNCH_MARKER\"\n");
    fs::permissions(program, fs::perms(0755));
}

// Polls every 20 ms until the file exists, and returns false once the limit has passed. The file
// is looked for before the clock, so even a zero limit checks once.
bool waitFor(const fs::path& file, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(file)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Gives each test its own marker path and passes it on through the environment, which the shell,
// open and the probe inherit in turn.
class Relaunch : public ::testing::Test {
  protected:
    Relaunch() { environment.set("RELAUNCH_MARKER", marker.string()); }

    test::TemporaryDirectory dir;
    fs::path marker = dir / "relaunched";
    test::ScopedEnvironment environment;
};

TEST_F(Relaunch, ArgumentsAreTheFourOfTheShell) {
    const auto open = platform::systemProgram("/usr/bin/open").string();
    // With -c the shell takes the second argument as its script, the third as $0 and the fourth as
    // $1. The bundle path is thus data and is never parsed as shell text.
    const auto arguments =
        UpdateController::relaunchArguments(4321, open, "/Applications/Pivora.app");
    ASSERT_EQ(arguments.size(), 4u);
    EXPECT_EQ(arguments[0], "-c");
    // Signal 0 delivers nothing and only asks whether the process exists, so the loop ends once
    // 4321 is gone.
    EXPECT_EQ(arguments[1],
              "while kill -0 4321 2>/dev/null; do sleep 0.2; done; '" + open + "' -n \"$1\"");
    EXPECT_EQ(arguments[2], "sh");
    EXPECT_EQ(arguments[3], "/Applications/Pivora.app");
    // A program path with a quote of its own stays one word.
    EXPECT_EQ(UpdateController::relaunchArguments(1, "/o'pen", "B")[1],
              "while kill -0 1 2>/dev/null; do sleep 0.2; done; '/o'\\''pen' -n \"$1\"");
}

TEST_F(Relaunch, WaitsForTheOldProcessThenOpensTheBundleAsItIsNamed) {
    // Quotes, a variable and backticks would each change the path if it were pasted into the
    // script; the marker's first line later shows whether it arrived unchanged.
    const auto bundle = dir / "Apps" / "My \"odd\" $HOME 'copy' `x`.app";
    makeProbeBundle(bundle);

    std::error_code error;
    // The sleep stands in for the old application and lasts well beyond the 700 ms in which
    // nothing may be opened.
    auto old = ChildProcess::launch(
        "/bin/sleep", {"30"}, error,
        {StreamRouting::nullDevice, StreamRouting::nullDevice, StreamRouting::nullDevice});
    ASSERT_TRUE(old) << error.message();
    auto shell = ChildProcess::launch(
        platform::systemProgram("/bin/sh"),
        UpdateController::relaunchArguments(old->processIdentifier(),
                                            platform::systemProgram("/usr/bin/open").string(),
                                            bundle.string()),
        error, {StreamRouting::inherit, StreamRouting::inherit, StreamRouting::inherit});
    ASSERT_TRUE(shell) << error.message();

    // While the old process lives, nothing is opened.
    EXPECT_FALSE(waitFor(marker, 700ms));
    // A deadline of now makes this a mere poll: the shell must still be looping.
    EXPECT_FALSE(shell->waitUntilExit(std::chrono::steady_clock::now()));

    old->terminate();
    // A child that has ended but has not been collected still answers signal 0, so its exit has to
    // be waited for before the shell can go on.
    old->waitUntilExit();
    ASSERT_TRUE(waitFor(marker, 10s));
    shell->waitUntilExit();
    // The shell's status is that of its last command, so 0 means that open succeeded too.
    EXPECT_EQ(shell->exitStatus(), (platform::ExitStatus{platform::ExitStatus::Kind::exited, 0}));

    const auto lines = test::readFile(marker);
    const auto firstLine = lines.substr(0, lines.find('\n'));
    EXPECT_EQ(firstLine, (bundle / "Contents/MacOS/Probe").string());
    // A new instance in a session of its own: it leads that session.
    const auto ids = lines.substr(firstLine.size() + 1);
    // The second line holds the process and the session identifier with one blank between them;
    // equal numbers mark a session leader.
    const auto blank = ids.find(' ');
    ASSERT_NE(blank, std::string::npos) << ids;
    EXPECT_EQ(std::stoi(ids.substr(0, blank)), std::stoi(ids.substr(blank + 1)));
}

TEST_F(Relaunch, OpenRefusesWhatItCannotStart) {
    const auto open = platform::systemProgram("/usr/bin/open");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
    };
    // Three broken bundles: one names no executable, one names a file that is not there, and one
    // names a path that climbs out of the MacOS folder.
    makeProbeBundle(dir / "NoName.app", "");
    makeProbeBundle(dir / "Missing.app", "Absent");
    makeProbeBundle(dir / "Escape.app", "../../Probe");
    const Case cases[] = {
        {"no arguments", {}},
        {"no -n", {(dir / "Missing.app").string()}},
        {"two bundles", {"-n", "a.app", "b.app"}},
        {"no Info.plist", {"-n", dir.path().string()}},
        {"empty executable name", {"-n", (dir / "NoName.app").string()}},
        {"executable missing", {"-n", (dir / "Missing.app").string()}},
        {"executable outside MacOS", {"-n", (dir / "Escape.app").string()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = test::runProgram(open, c.arguments);
        EXPECT_NE(result.exitStatus, 0);
        EXPECT_NE(result.standardError, "");
    }
    // This has to be checked before the good bundle runs, because that one writes the same marker.
    EXPECT_FALSE(fs::exists(marker));

    makeProbeBundle(dir / "Good.app");
    EXPECT_EQ(test::runProgram(open, {"-n", (dir / "Good.app").string()}).exitStatus, 0);
    EXPECT_TRUE(waitFor(marker, 10s));
}

}  // namespace
}  // namespace pivora
