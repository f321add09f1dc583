// The verifier against a ditto and an spctl that run what each test asks of them: one that hangs
// with a child of its own, one that exits as told, one that reports where its streams go.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "PivoraCore/Update/SignedBundle.hpp"
#include "PivoraCore/Update/UpdateVerifier.hpp"
#include "support/ProcessGroupProbe.hpp"
#include "support/RunProgram.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Signer;

constexpr const char* kIdentifier = "com.brivane.Pivora";

// Each program's own limit is short; the other one is long, so a program held to the wrong one
// shows.
const UpdateVerifier::TimeLimits kShortUnpack{2s, 1h};
const UpdateVerifier::TimeLimits kShortAssessment{1h, 2s};

// What a call came to: the bundle unzip returned, the refusal, or nothing for a verify that
// passed.
using Outcome = std::variant<std::monostate, fs::path, VerifyError>;

std::string describe(const Outcome& outcome) {
    if (auto* path = std::get_if<fs::path>(&outcome)) return path->string();
    if (auto* error = std::get_if<VerifyError>(&outcome)) return error->what();
    return "passed";
}

// The caller's standard output and error sent to one file for a scope, so that a child that
// inherits them is seen to, however the tests themselves are run.
class CallerStreamsInto {
  public:
    explicit CallerStreamsInto(const fs::path& file) {
        std::fflush(nullptr);
        int target = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        for (int stream : {STDOUT_FILENO, STDERR_FILENO}) {
            saved_[stream - STDOUT_FILENO] = ::dup(stream);
            ::dup2(target, stream);
        }
        ::close(target);
    }
    ~CallerStreamsInto() {
        std::fflush(nullptr);
        for (int stream : {STDOUT_FILENO, STDERR_FILENO}) {
            ::dup2(saved_[stream - STDOUT_FILENO], stream);
            ::close(saved_[stream - STDOUT_FILENO]);
        }
    }
    CallerStreamsInto(const CallerStreamsInto&) = delete;
    CallerStreamsInto& operator=(const CallerStreamsInto&) = delete;

  private:
    int saved_[2] = {-1, -1};
};

// A signed running copy and a newer download; HOME and the session directory are the test's, so
// the test spctl reads this test's system state.
class ScriptedSystemTest : public ::testing::Test {
  protected:
    ScriptedSystemTest() {
        env.set("HOME", dir.path().string());
        env.set("PIVORA_SESSION_DIR", (dir / "session").string());
        env.unset("PIVORA_TEST_DITTO").unset("PIVORA_TEST_SPCTL");
        test::makeSignedBundle(running, "1.0.0", Signer::developerID);
        test::makeSignedBundle(newApp, "1.1.0", Signer::developerID);
        test::writeFile(package, "not looked at by a scripted ditto");
    }

    Outcome unzip(const UpdateVerifier::TimeLimits& limits = {}) {
        try {
            return UpdateVerifier::unzip(package, staging, limits);
        } catch (const VerifyError& e) {
            return e;
        }
    }
    Outcome verify(const UpdateVerifier::TimeLimits& limits = {}) {
        try {
            UpdateVerifier::verify(newApp, running, kIdentifier, "1.0.0", true, limits);
        } catch (const VerifyError& e) {
            return e;
        }
        return {};
    }

    // A program that records its own pid (its group's) and its child's, then hangs.
    std::string hangWithAChild() const {
        return "sleep 300 & echo $$ $! >'" + pids.string() + "'; sleep 300";
    }
    void expectNothingOfItsGroupLeft() const {
        std::istringstream recorded(test::readFile(pids));
        int group = 0, child = 0;
        ASSERT_TRUE(recorded >> group >> child) << recorded.str();
        EXPECT_TRUE(test::processGroupEnds(group, 30s));
        EXPECT_TRUE(test::processEnds(child, 30s));
    }

    test::TemporaryDirectory dir;
    test::ScopedEnvironment env;
    fs::path running = dir / "Applications/Pivora.app";
    fs::path newApp = dir / "download/Pivora.app";
    fs::path package = dir / "package.zip";
    fs::path staging = dir / "updates/staging";
    fs::path pids = dir / "pids";
};

TEST_F(ScriptedSystemTest, ADittoThatHangsIsEndedWithItsChildAndFailsTheUnpack) {
    env.set("PIVORA_TEST_DITTO", hangWithAChild());
    const auto start = Clock::now();
    EXPECT_EQ(describe(unzip(kShortUnpack)), "unzipFailed");
    EXPECT_LT(Clock::now() - start, 120s) << "waited for the hung ditto";
    expectNothingOfItsGroupLeft();
}

TEST_F(ScriptedSystemTest, AnSpctlThatHangsIsEndedWithItsChildAndRejectsNamingItsLimit) {
    env.set("PIVORA_TEST_SPCTL", hangWithAChild());
    const auto start = Clock::now();
    EXPECT_EQ(describe(verify(kShortAssessment)),
              "gatekeeperRejected(\"spctl timed out after 2 s\")");
    EXPECT_LT(Clock::now() - start, 120s) << "waited for the hung spctl";
    expectNothingOfItsGroupLeft();
}

// Within their limits the programs are heard as they always were: the real stand-ins when no
// command is set, a scripted exit status otherwise.
TEST_F(ScriptedSystemTest, ProgramsThatFinishWithinTheirLimitsAreHeardAsBefore) {
    const auto zip = dir / "real.zip";
    const auto spec = dir / "real.json";
    test::writeFile(
        spec,
        nlohmann::json::array(
            {{{"name", "Pivora.app/Contents/Info.plist"}, {"type", "file"}, {"data", "<plist/>"}}})
            .dump());
    ASSERT_EQ(test::runProgram(PIVORA_TEST_PYTHON3, {PIVORA_TEST_FIXTURES_DIR "/make-zip.py",
                                                     zip.string(), spec.string()})
                  .exitStatus,
              0);
    struct Case {
        const char* variable;
        const char* command;  // nothing: the real stand-in
        std::function<Outcome()> call;
        std::string expected;
    };
    const auto unzipReal = [&] {
        package = zip;
        return unzip();
    };
    const auto unzipShort = [this] { return unzip(kShortUnpack); };
    const auto verifyShort = [this] { return verify(kShortAssessment); };
    const auto verifyDefault = [this] { return verify(); };
    const auto bundle = (fs::canonical(dir.path()) / "updates/staging/Pivora.app").string();
    const Case cases[] = {
        {"PIVORA_TEST_DITTO", nullptr, unzipReal, bundle},
        {"PIVORA_TEST_DITTO", "mkdir -p \"$4/Pivora.app\"", unzipShort, bundle},
        {"PIVORA_TEST_DITTO", "exit 1", unzipShort, "unzipFailed"},
        {"PIVORA_TEST_SPCTL", nullptr, verifyDefault, "passed"},
        {"PIVORA_TEST_SPCTL", "exit 0", verifyShort, "passed"},
        {"PIVORA_TEST_SPCTL", "exit 3", verifyShort, "gatekeeperRejected(\"spctl status 3\")"},
        {"PIVORA_TEST_SPCTL", "kill -KILL $$", verifyShort,
         "gatekeeperRejected(\"spctl status 9\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command ? c.command : "the real stand-in");
        test::ScopedEnvironment scripted;
        if (c.command) scripted.set(c.variable, c.command);
        EXPECT_EQ(describe(c.call()), c.expected);
    }
}

// ditto's output is the caller's and its errors go nowhere; spctl says nothing at all.
TEST_F(ScriptedSystemTest, EachProgramsStreamsGoWhereTheyShould) {
    const auto caller = dir / "caller-streams";
    const auto where = dir / "where";
    test::writeFile(caller, "");
    struct Case {
        const char* variable;
        std::function<Outcome()> call;
        std::string output;
        std::string error;
    };
    const auto callerFile = fs::canonical(caller).string();
    const Case cases[] = {
        {"PIVORA_TEST_DITTO", [this] { return unzip(kShortUnpack); }, callerFile, "/dev/null"},
        {"PIVORA_TEST_SPCTL", [this] { return verify(kShortAssessment); }, "/dev/null",
         "/dev/null"},
    };
    // Read before anything is redirected: the last command may run in the program's own process.
    const std::string probe =
        "o=$(readlink /proc/$$/fd/1); e=$(readlink /proc/$$/fd/2); echo \"$o $e\" >'" +
        where.string() + "'";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        test::ScopedEnvironment scripted;
        scripted.set(c.variable, probe);
        fs::remove(where);
        {
            CallerStreamsInto streams(caller);
            c.call();
        }
        EXPECT_EQ(test::readFile(where), c.output + " " + c.error + "\n");
    }
}

}  // namespace
}  // namespace pivora
