// A test peer run as a child process (python servers, nginx): started with its output in a log
// file, waited for until it is ready, and stopped with its owner.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pivora::test {

class ServerProcess {
  public:
    // Starts `program` with `arguments` (no shell), stdin from /dev/null, stdout and stderr
    // appended to `logFile`. Throws std::runtime_error when it cannot be started.
    ServerProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  std::filesystem::path logFile);
    ~ServerProcess();  // stop()
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Polls `ready` until it holds. Throws std::runtime_error, with the log in its text, when
    // the process exits first or 30 s pass.
    void waitUntil(const std::function<bool()>& ready, std::string_view what);

    // Waits for a port number that the server writes to `portFile` when it listens; throws as
    // waitUntil does.
    std::uint16_t waitForPortFile(const std::filesystem::path& portFile);

    bool running();  // false once the process has exited
    // SIGTERM, then SIGKILL to its process group after 10 s. Returns the exit status, or 128 +
    // the signal that ended it; the same value again when it has already been stopped.
    int stop();
    int pid() const { return pid_; }
    std::string log() const;  // the log so far; empty when it cannot be read

  private:
    std::filesystem::path logFile_;
    int pid_ = -1;
    std::optional<int> status_;
};

// The port number in a port file, or nothing while it is missing or incomplete.
std::optional<std::uint16_t> readPortFile(const std::filesystem::path& portFile);

// The complete lines of a JSON-lines file from byte `offset` on, each parsed; a last line that
// has no newline yet is left out. Throws std::runtime_error on a line that is not JSON.
std::vector<nlohmann::json> readJsonLines(const std::filesystem::path& file,
                                          std::uintmax_t offset = 0);

// The size of the complete lines of a JSON-lines file (0 when it is missing).
std::uintmax_t completeLinesSize(const std::filesystem::path& file);

}  // namespace pivora::test
