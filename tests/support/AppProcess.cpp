/*
 * Runs the application as a child process while a thread of its own waits for it to end. That
 * thread stores the exit status under mutex_, and running() and waitForExit() learn from it alone
 * whether the process has ended. Requests need waitUntilReady() first, since it opens the
 * connection that ask() uses.
 */
#include "support/AppProcess.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "pivora-session/SessionClient.hpp"
#include "support/Spawn.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora::test {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

AppProcess::AppProcess(const std::filesystem::path& executable, const AppEnvironment& where,
                       std::filesystem::path logFile, const std::vector<std::string>& arguments)
    : where_(where), logFile_(std::move(logFile)) {
    // A group of its own, so that ending it also ends the children it started.
    SpawnOptions options{.logFile = logFile_,
                         .workingDirectory = {},
                         .newProcessGroup = true,
                         .environment = {"HOME=" + where.home.string(),
                                         "PIVORA_SESSION_DIR=" + where.sessionDir.string()}};
    Spawned spawned;
    if (const int failed = spawnProcess(executable, arguments, options, spawned))
        throw std::runtime_error("cannot start " + executable.string() + ": " +
                                 std::strerror(failed));
    pid_ = spawned.pid;
    // Started last, because reap() reads pid_; when the spawn fails, no thread exists yet.
    reaper_ = std::thread([this] { reap(); });
}

AppProcess::~AppProcess() {
    connection_.reset();
    // The negative number addresses the whole process group. The kill also lets waitpid() return,
    // so that the join below can finish.
    if (running()) ::kill(-pid_, SIGKILL);
    if (reaper_.joinable()) reaper_.join();
}

void AppProcess::reap() {
    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(pid_, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    // Locked only after waitpid() returns; held during the wait, the lock would block running()
    // for the life of the process.
    std::lock_guard lock(mutex_);
    status_ = reaped == pid_ ? decodeWaitStatus(status) : -1;
    exited_.notify_all();
}

std::filesystem::path AppProcess::socket() const {
    return where_.sessionDir / ("control-" + std::to_string(pid_) + ".sock");
}

void AppProcess::waitUntilReady(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!connection_) {
        // Tested before the deadline, so that an early exit is reported with its status and not as
        // a timeout. The status is already set by then, so waitForExit() returns at once.
        if (!running())
            throw std::runtime_error("the application exited (status " +
                                     std::to_string(waitForExit().value_or(-1)) +
                                     ") before its socket was ready; its output:\n" + output());
        if (Clock::now() > deadline)
            throw std::runtime_error("the application's socket is not ready; its output:\n" +
                                     output());
        if (std::filesystem::exists(socket())) {
            try {
                connection_ = std::make_unique<tools::ControlConnection>(socket());
                break;
            } catch (const std::runtime_error&) {
                // Bound but not yet listening: try again.
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

nlohmann::json AppProcess::ask(const nlohmann::json& request) {
    if (!connection_) throw std::runtime_error("no connection to the application");
    return nlohmann::json::parse(connection_->request(request.dump()));
}

bool AppProcess::running() const {
    std::lock_guard lock(mutex_);
    return !status_.has_value();
}

std::optional<int> AppProcess::waitForExit(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The condition covers an exit before this call as well as spurious wakeups. After a timeout
    // status_ is still empty, which is the answer for a running process.
    exited_.wait_for(lock, timeout, [this] { return status_.has_value(); });
    return status_;
}

void AppProcess::signal(int number) const {
    // Reaches the process alone, unlike the group kill in the destructor.
    if (running()) ::kill(pid_, number);
}

std::string AppProcess::output() const {
    try {
        return readFile(logFile_);
    } catch (const std::exception&) {
        // waitUntilReady() builds its error texts with this, and an exception here would replace
        // the real reason.
        return {};
    }
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // The condition is asked before the clock, so one that already holds succeeds even with a zero
    // timeout.
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace pivora::test
