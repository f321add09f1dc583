/*
 * Runs HelperClient::run against small shell scripts in a temporary directory and compares the
 * outcome it returns with the expected one. The fixture writes a script, run() starts it with a
 * fixed action and version, and where the outcome alone proves too little the script leaves
 * evidence (its arguments, its pid, the target of its standard error) in a file beside itself. The
 * cases cover argument passing, the bound on output, paths that cannot be started, and deadlines.
 * Helpers that outlive run() record their pid early, so that the test can still probe or kill them
 * afterwards.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "PivoraCore/Update/HelperClient.hpp"
#include "UpdateOutcomePrinting.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Outcome = UpdateOutcome;

// The first two share the code "bad_output", so only the message tells too much output from
// unreadable output.
const Outcome oversized = Outcome::failed("bad_output", "oversized helper output");
const Outcome unparseable = Outcome::failed("bad_output", "unparseable helper output");
const Outcome timedOut = Outcome::failed("timeout", "update helper timed out");

// Small helpers written as shell scripts: real child processes, as pv-updater is.
class HelperClientRun : public ::testing::Test {
  protected:
    // The scripts find their own folder with dirname "$0", so what they write lands in dir_, where
    // the test reads it.
    std::string script(const std::string& name, const std::string& body) {
        auto path = dir_ / name;
        test::writeFile(path, "#!/bin/sh\n" + body + "\n");
        fs::permissions(path, fs::perms(0755));
        return path.string();
    }

    Outcome run(const std::string& helper, double timeout = 30) {
        return HelperClient::run(helper, "check", "1.0.0", dir_.path().string(), {}, timeout);
    }

    // An answer of exactly `size` bytes: an object offering 2.0.0, padded with blanks.
    std::string answerOfSize(std::size_t size) {
        std::string answer = R"({"ok":true,"update":{"version":"2.0.0","kind":"zip"}})";
        // Blanks after a JSON value are legal, so the answer still parses at a larger size. A size
        // below the object's own length would cut it short.
        answer.resize(size, ' ');
        return answer;
    }

    // stoi stops at the newline that echo writes and throws on an empty file, so the helper must
    // have written its pid before this is called.
    int pidWrittenTo(const fs::path& file) { return std::stoi(test::readFile(file)); }

    test::TemporaryDirectory dir_;
};

bool processExists(int pid) {
    // Signal 0 delivers nothing and only asks whether the pid can be signalled. Any error but
    // ESRCH, such as EPERM, still means that the process is there.
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// A zombie still exists for kill(); gone means terminated and reaped.
bool becomesGone(int pid) {
    // Termination and reaping may come after run() has returned, so this polls for about ten
    // seconds: 1000 rounds of 10 ms.
    for (int i = 0; i < 1000 && processExists(pid); ++i)
        std::this_thread::sleep_for(10ms);
    return !processExists(pid);
}

// The application ignores SIGTERM and handles it itself; its children must not inherit that.
class SigtermIgnored {
  public:
    // Both an ignored signal and a blocked one pass through fork and exec. A child started without
    // resetting the two would survive SIGTERM, and the deadline test would see it.
    SigtermIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGTERM, &ignore, &saved_);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, &savedMask_);
    }
    ~SigtermIgnored() {
        // The mask goes back first, while SIGTERM is still ignored: one that was held pending is
        // then discarded instead of reaching the earlier handler or ending the test process.
        pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
        sigaction(SIGTERM, &saved_, nullptr);
    }

  private:
    struct sigaction saved_ {};
    sigset_t savedMask_;
};

TEST_F(HelperClientRun, PassesEachArgumentUnchangedWithoutAShell) {
    // printf repeats its format for each argument and ends each with a NUL, a byte no argument can
    // hold. Blanks, line breaks and empty arguments therefore stay distinct in the file.
    auto helper = script("args",
                         "printf '%s\\0' \"$@\" > \"$(dirname \"$0\")/args\"\n"
                         "echo '{\"ok\":true}'");
    const std::vector<std::string> extra{"--channel", "beta; touch pwned", "", "a\nb", "$HOME"};
    auto outcome =
        HelperClient::run(helper, "download", "1.0.0 'x' \"y\"", "/state dir/*", extra, 30);
    EXPECT_EQ(outcome, Outcome::upToDate());
    std::string expected;
    // run() puts in the option names --version and --state-dir itself; the extra arguments follow
    // in their own order, and the empty one shows up as a lone NUL.
    for (std::string a : {"download", "--version", "1.0.0 'x' \"y\"", "--state-dir", "/state dir/*",
                          "--channel", "beta; touch pwned", "", "a\nb", "$HOME"})
        expected += a + '\0';
    EXPECT_EQ(test::readFile(dir_ / "args"), expected);
}

TEST_F(HelperClientRun, StandardErrorGoesToTheNullDeviceAndStaysOutOfTheAnswer) {
    // 300000 bytes exceed what a pipe holds by default on Linux, so an unread pipe on standard
    // error would block the helper before it could answer.
    auto helper = script("noisy",
                         "readlink /proc/self/fd/2 > \"$(dirname \"$0\")/stderr\"\n"
                         "head -c 300000 /dev/zero >&2\n"
                         "echo '{\"ok\":false,\"error\":\"offline\",\"message\":\"no route\"}'");
    EXPECT_EQ(run(helper), Outcome::failed("offline", "no route"));
    EXPECT_EQ(test::readFile(dir_ / "stderr"), "/dev/null\n");
}

TEST_F(HelperClientRun, AcceptsAnAnswerUpToTheBoundAndRefusesMore) {
    struct Case {
        std::size_t size;
        Outcome expected;
    };
    UpdateOffer offered;
    offered.version = "2.0.0";
    offered.kind = "zip";
    const Case cases[] = {
        {HelperClient::maximumOutput, Outcome::available(offered)},
        {HelperClient::maximumOutput + 1, oversized},
        {1 << 20, oversized},  // far more than a pipe holds: drained while we wait
    };
    // One script serves all the cases, because it prints whatever the answer file holds at the
    // time it runs.
    auto helper = script("cat", "exec cat \"$(dirname \"$0\")/answer\"");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        test::writeFile(dir_ / "answer", answerOfSize(c.size));
        EXPECT_EQ(run(helper), c.expected);
    }
}

// Three different failures give one outcome: no output at all, valid JSON that is an array, and
// random bytes.
TEST_F(HelperClientRun, OutputThatIsNoObjectIsUnparseable) {
    EXPECT_EQ(run(script("silent", "exit 0")), unparseable);
    EXPECT_EQ(run(script("array", "echo '[{\"ok\":true}]'")), unparseable);
    EXPECT_EQ(run(script("garbage", "head -c 5000 /dev/urandom")), unparseable);
}

TEST_F(HelperClientRun, TheExitStatusIsNeverConsulted) {
    EXPECT_EQ(run(script("ok2", "echo '{\"ok\":true}'; exit 2")), Outcome::upToDate());
    EXPECT_EQ(run(script("fail0", "echo '{\"ok\":false,\"error\":\"x\"}'; exit 0")),
              Outcome::failed("x", ""));
}

TEST_F(HelperClientRun, APathThatIsNotAnExecutableFileStartsNothing) {
    auto marker = dir_ / "ran";
    auto plain = script("plain", "touch '" + marker.string() + "'");
    // Without any execute bit even root cannot execute the file, so this case does not depend on
    // who runs the tests.
    fs::permissions(plain, fs::perms(0644));
    fs::create_directory(dir_ / "folder");
    for (auto path :
         {plain, (dir_ / "folder").string(), (dir_ / "missing").string(), std::string()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(run(path), Outcome::failed("helper_missing", "update helper not found"));
    }
    // Had the plain script been run in spite of its mode, for instance by handing it to a shell,
    // the marker would exist.
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(HelperClientRun, AnExecutableThatCannotBeStartedIsALaunchFailure) {
    // The kernel refuses such a file with ENOEXEC. A shell or execvp would then try it as a shell
    // script, so the expected failure also rules out that fallback.
    auto path = dir_ / "not-a-program";
    test::writeFile(path, "this is neither a script nor a binary\n");
    fs::permissions(path, fs::perms(0755));
    auto outcome = run(path.string());
    auto* failed = std::get_if<Outcome::Failed>(&outcome.value);
    ASSERT_TRUE(failed) << ::testing::PrintToString(outcome);
    EXPECT_EQ(failed->code, "launch_failed");
    EXPECT_EQ(failed->message, std::make_error_code(std::errc::executable_format_error).message());
}

TEST_F(HelperClientRun, AHelperThatSleepsPastTheDeadlineIsTerminatedAndReaped) {
    SigtermIgnored asTheApplicationDoes;
    // exec puts sleep in the shell's place under the same pid, so the recorded pid is that of the
    // process that has to die.
    auto helper = script("sleeper", "echo $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 60");
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run(helper, 0.5), timedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);
    EXPECT_TRUE(becomesGone(pidWrittenTo(dir_ / "pid")));
}

TEST_F(HelperClientRun, TheTimeoutAnswerDoesNotWaitForAChildThatIgnoresSigterm) {
    // If run() waited for this child it would never return.
    auto helper = script("stubborn",
                         "trap '' TERM\necho $$ > \"$(dirname \"$0\")/pid\"\n"
                         "while :; do sleep 1; done");
    EXPECT_EQ(run(helper, 0.5), timedOut);
    int pid = pidWrittenTo(dir_ / "pid");
    // The child is still running here, which shows that run() gave its answer without waiting for
    // it.
    EXPECT_TRUE(processExists(pid));
    ::kill(pid, SIGKILL);
    // This test does not wait for the child itself, so its disappearance shows that it gets reaped
    // even though run() returned long before.
    EXPECT_TRUE(becomesGone(pid));
}

TEST_F(HelperClientRun, EndlessOutputEndsAtTheDeadline) {
    // The output passes the bound early, yet the outcome is the timeout: an oversized answer is
    // reported once the output ends, not before.
    EXPECT_EQ(run(script("endless", "exec cat /dev/zero"), 0.5), timedOut);
}

TEST_F(HelperClientRun, AnAnswerIsNotHeldBackByAHelperThatLingersAfterClosingItsOutput) {
    auto helper = script("lingering",
                         "trap '' TERM\necho $$ > \"$(dirname \"$0\")/pid\"\n"
                         "echo '{\"ok\":true}'\nexec >/dev/null\n"
                         "while :; do sleep 1; done");
    // Sending its output to /dev/null closes the helper's last hold on the pipe, and its later
    // sleeps inherit that. The end of output completes the answer although the process lives on.
    EXPECT_EQ(run(helper, 1), Outcome::upToDate());
    ::kill(pidWrittenTo(dir_ / "pid"), SIGKILL);
}

}  // namespace
}  // namespace pivora
