#include "support/AppProcess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "pivora-session/SessionClient.hpp"
#include "support/TemporaryDirectory.hpp"

extern char** environ;

namespace pivora::test {

namespace {

using Clock = std::chrono::steady_clock;

int decodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// The inherited environment with HOME and PIVORA_SESSION_DIR replaced.
std::vector<std::string> environmentFor(const AppEnvironment& where) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (text.rfind("HOME=", 0) == 0 || text.rfind("PIVORA_SESSION_DIR=", 0) == 0) continue;
        entries.push_back(text);
    }
    entries.push_back("HOME=" + where.home.string());
    entries.push_back("PIVORA_SESSION_DIR=" + where.sessionDir.string());
    return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (auto& text : texts)
        list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}

}  // namespace

AppProcess::AppProcess(const std::filesystem::path& executable, const AppEnvironment& where,
                       std::filesystem::path logFile)
    : where_(where), logFile_(std::move(logFile)) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);

    // The test may block or ignore signals; the application must start with the defaults.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> arguments{executable.string()};
    auto environment = environmentFor(where);
    auto argv = pointers(arguments);
    auto envp = pointers(environment);
    const int failed =
        posix_spawn(&pid_, executable.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + executable.string() + ": " +
                                 std::strerror(failed));
    }
    reaper_ = std::thread([this] { reap(); });
}

AppProcess::~AppProcess() {
    connection_.reset();
    if (running()) ::kill(-pid_, SIGKILL);
    if (reaper_.joinable()) reaper_.join();
}

void AppProcess::reap() {
    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(pid_, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    std::lock_guard lock(mutex_);
    status_ = reaped == pid_ ? decodeStatus(status) : -1;
    exited_.notify_all();
}

std::filesystem::path AppProcess::socket() const {
    return where_.sessionDir / ("control-" + std::to_string(pid_) + ".sock");
}

void AppProcess::waitUntilReady(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!connection_) {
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
    exited_.wait_for(lock, timeout, [this] { return status_.has_value(); });
    return status_;
}

void AppProcess::signal(int number) const {
    if (running()) ::kill(pid_, number);
}

std::string AppProcess::output() const {
    try {
        return readFile(logFile_);
    } catch (const std::exception&) {
        return {};
    }
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace pivora::test
