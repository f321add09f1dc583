/*
 * Runs an update controller in a test session, with a clock the test moves and a helper that can
 * be a shell script with prepared answers. The controller is built from `environment` at the first
 * controller() call, so changes and scriptHelper() come before that. Its callbacks append
 * statuses, problems and helper calls to lists behind one mutex, and the accessors return copies
 * taken under it. The waiting methods run the main loop until a condition holds or time runs out,
 * while gate files hold back single helper runs.
 */
#include "ControllerFixture.hpp"

#include <chrono>

#include "PivoraCore/Update/HelperClient.hpp"
#include "PivoraPlatform/RunLoop.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora::test {

namespace fs = std::filesystem;
using platform::RunLoop;

namespace {

// A fixed wall-clock start, so that times in the defaults read the same in every run.
constexpr double wallClockStart = 1'800'000'000;

}  // namespace

// The loop's present time becomes the origin, so now() starts at the same wall-clock value however
// far earlier tests moved the clock. The environment points at members of this fixture and its
// callbacks capture `this`, so the controller must not outlive either.
ControllerTest::ControllerTest() : SessionTest(true), origin_(RunLoop::main().now()) {
    environment.bundle = home / "Applications/Pivora.app";
    environment.installed = "1.0.0";
    environment.helper = (home / "no-helper").string();
    environment.stateDir = stateDir;
    environment.defaults = &defaults;
    environment.log = &log;
    environment.diagnostics = &diagnostics;
    environment.processIdentifier = 0;
    environment.now = [this] { return now(); };
    // A request to terminate does nothing here, since it would otherwise end the test process.
    environment.terminate = [] {};
    environment.installer = UpdateController::Environment::runningApplication().installer;
    environment.statusObserver = [this](const std::string& status) {
        std::lock_guard lock(mutex_);
        statuses_.push_back(status);
    };
    environment.problemObserver = [this](DiagCode code, const std::string& detail) {
        std::lock_guard lock(mutex_);
        problems_.emplace_back(rawValue(code), detail);
    };
    environment.runHelper = [this](const std::string& helper, const std::string& command,
                                   const std::string& installed, const std::string& stateDir,
                                   const std::vector<std::string>& extraArgs, double timeout) {
        {
            // The lock covers only the recording. Held during the run, it would block
            // helperCalls() and the observers for as long as a gate keeps the helper waiting.
            std::lock_guard lock(mutex_);
            helperCalls_.emplace_back(command, timeout);
        }
        return HelperClient::run(helper, command, installed, stateDir, extraArgs, timeout);
    };
}

// The controller goes first, and the loop then runs what is still queued while the members that
// work may use are alive; they are destroyed only after this body.
ControllerTest::~ControllerTest() {
    controller_.reset();
    RunLoop::main().runUntilIdle();
}

UpdateController& ControllerTest::controller() {
    if (!controller_) controller_ = std::make_unique<UpdateController>(environment);
    return *controller_;
}

std::vector<std::string> ControllerTest::statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
}

// The search starts at index `from`, so an earlier equal status can be passed over: with "a", "b",
// "a" and from = 1, the match is at index 2. The lock is released between checks so that new
// statuses can arrive.
bool ControllerTest::waitForStatus(const std::string& status, std::size_t from) {
    auto seen = [&] {
        std::lock_guard lock(mutex_);
        for (auto i = from; i < statuses_.size(); ++i)
            if (statuses_[i] == status) return true;
        return false;
    };
    return RunLoop::main().runUntil(seen, std::chrono::seconds(120));
}

bool ControllerTest::waitForAlerts(std::size_t count) {
    return RunLoop::main().runUntil([&] { return alerts().size() >= count; },
                                    std::chrono::seconds(30));
}

std::vector<std::pair<std::string, std::string>> ControllerTest::alerts() const {
    std::vector<std::pair<std::string, std::string>> shown;
    const auto state = session->state();
    for (const auto& alert : state["alerts"])
        shown.emplace_back(alert["message"], alert["informativeText"]);
    return shown;
}

// The center is drained before the flush, so that lines its pending work adds are in the file too.
// Without a file the text is empty.
std::string ControllerTest::logText() {
    diagnostics.waitIdle();
    log.flush();
    std::error_code error;
    if (!fs::exists(log.path(), error)) return {};
    return readFile(log.path());
}

std::vector<Problem> ControllerTest::problems() const {
    std::lock_guard lock(mutex_);
    return problems_;
}

std::vector<HelperCall> ControllerTest::helperCalls() const {
    std::lock_guard lock(mutex_);
    return helperCalls_;
}

bool ControllerTest::waitForProblems(std::size_t count) {
    return RunLoop::main().runUntil([&] { return problems().size() >= count; },
                                    std::chrono::seconds(30));
}

void ControllerTest::advance(double seconds) {
    RunLoop::main().advance(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(seconds)));
}

// After advance(2.5) from the start this gives 1800000002.5.
double ControllerTest::now() const {
    return wallClockStart + std::chrono::duration<double>(RunLoop::main().now() - origin_).count();
}

// An array answers run by run: two answers for "check" become check.1.json and check.2.json, and
// the second also check.json, which serves the third run onward. An empty array writes no file, so
// the command prints nothing. The directory is cleared first, counters and gates included, so
// gates are closed after this call.
void ControllerTest::scriptHelper(const nlohmann::json& answers) {
    const auto dir = home / "helper";
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& [command, answer] : answers.items()) {
        if (!answer.is_array()) {
            writeFile(dir / (command + ".json"), answer.dump());
            continue;
        }
        for (std::size_t call = 0; call < answer.size(); ++call)
            writeFile(dir / (command + "." + std::to_string(call + 1) + ".json"),
                      answer[call].dump());
        if (!answer.empty()) writeFile(dir / (command + ".json"), answer.back().dump());
    }
    // The n-th run of a command prints its n-th answer (else the last), once its gate is open.
    const auto script = dir / "pv-updater";
    // The count is written before the wait at the gate, so a run held there is already counted.
    // The wait ends after 1200 rounds of 0.1 s, about two minutes, even if the gate stays closed.
    writeFile(script,
              "#!/bin/sh\n"
              "dir='" +
                  dir.string() +
                  "'\n"
                  "n=$(cat \"$dir/$1.count\" 2>/dev/null || echo 0); n=$((n + 1))\n"
                  "echo $n > \"$dir/$1.count\"\n"
                  "i=0; while [ -e \"$dir/$1.$n.gate\" ] && [ $i -lt 1200 ]; do\n"
                  "  sleep 0.1; i=$((i + 1)); done\n"
                  "f=\"$dir/$1.$n.json\"; [ -f \"$f\" ] || f=\"$dir/$1.json\"\n"
                  "[ -f \"$f\" ] && cat \"$f\"\n"
                  "exit 0\n");
    fs::permissions(script, fs::perms::owner_all);
    environment.helper = script.string();
}

// Calls count from 1, and the gate has to exist before that run reaches its check. Only the file's
// presence matters.
void ControllerTest::closeGate(const std::string& command, int call) {
    writeFile(home / "helper" / (command + "." + std::to_string(call) + ".gate"), "");
}

void ControllerTest::openGate(const std::string& command, int call) {
    fs::remove(home / "helper" / (command + "." + std::to_string(call) + ".gate"));
}

// Counts the runs started since the last scriptHelper(), 0 while there is no counter file.
int ControllerTest::helperRuns(const std::string& command) {
    std::error_code error;
    const auto file = home / "helper" / (command + ".count");
    if (!fs::exists(file, error)) return 0;
    return std::stoi(readFile(file));
}

}  // namespace pivora::test
