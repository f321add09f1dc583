// The real application as a test runs it: one process of a bundle's executable under a HOME and a
// session directory of the test's own, driven through its control socket with the same client as
// tools/pivora-session, and reaped the moment it exits (so nothing waits on a zombie: not the
// single-instance rule, not a relaunch that polls for the old process to be gone).
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace pivora::tools {
class ControlConnection;
}

namespace pivora::test {

// Where the application runs: its home directory and its headless session's directory.
struct AppEnvironment {
    std::filesystem::path home;
    std::filesystem::path sessionDir;
};

class AppProcess {
  public:
    // Starts `executable` with `arguments`, HOME and PIVORA_SESSION_DIR set from `where`
    // (everything else inherited), standard input from /dev/null and both outputs appended to
    // `logFile`. Throws std::runtime_error when it cannot be started. (A shell that ends by
    // exec'ing the application is the application, under the same process identifier.)
    AppProcess(const std::filesystem::path& executable, const AppEnvironment& where,
               std::filesystem::path logFile, const std::vector<std::string>& arguments = {});
    // Kills the process (and its process group) when it still runs, and reaps it.
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    int pid() const { return pid_; }
    std::filesystem::path socket() const;

    // Waits until the control socket accepts a connection and keeps that connection. Throws
    // std::runtime_error, with the output in its text, when the process exits first or
    // `timeout` passes.
    void waitUntilReady(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // One request and its parsed reply. Throws when there is no connection or it fails.
    nlohmann::json ask(const nlohmann::json& request);

    bool running() const;
    // The exit status (128 + the signal for a death by signal) once the process has ended, or
    // nothing when it still runs after `timeout`.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    void signal(int number) const;
    // What the process wrote so far; empty when it cannot be read.
    std::string output() const;

  private:
    void reap();

    AppEnvironment where_;
    std::filesystem::path logFile_;
    int pid_ = -1;
    std::unique_ptr<tools::ControlConnection> connection_;
    mutable std::mutex mutex_;
    std::condition_variable exited_;
    std::optional<int> status_;
    std::thread reaper_;
};

// Polls `done` every 5 ms until it holds or `timeout` passes; returns whether it held.
bool waitFor(const std::function<bool()>& done,
             std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace pivora::test
