/*
 * Starts a child process with its output in a log file and follows it through its pid and a cached
 * exit status. running() polls without blocking and records the status when the child has ended;
 * waitUntil() and stop() both loop on it, so an exit is noticed whichever of them is waiting. The
 * free functions read what a server writes to disk: its port number and its JSON lines, where
 * completeLinesSize() gives an offset from which readJsonLines() can later continue.
 */
#include "support/ServerProcess.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/Spawn.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora::test {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

ServerProcess::ServerProcess(const std::filesystem::path& program,
                             const std::vector<std::string>& arguments,
                             std::filesystem::path logFile)
    : logFile_(std::move(logFile)) {
    Spawned child;
    SpawnOptions options;
    options.logFile = logFile_;
    // The group's id then equals the child's pid, which is what lets stop() signal the whole group
    // through -pid_.
    options.newProcessGroup = true;
    const int failed = spawnProcess(program, arguments, options, child);
    pid_ = child.pid;
    if (failed != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(failed));
    }
}

ServerProcess::~ServerProcess() {
    stop();
}

bool ServerProcess::running() {
    // The cached status comes first: once the child is reaped its pid may belong to another
    // process, so it must not be waited for again.
    if (status_ || pid_ < 0) return false;
    int status = 0;
    // WNOHANG returns 0 at once while the child runs; its pid comes back when it has ended, and
    // that same call reaps it.
    pid_t reaped = waitpid(pid_, &status, WNOHANG);
    if (reaped == pid_) {
        status_ = decodeWaitStatus(status);
        return false;
    }
    return reaped == 0;
}

void ServerProcess::waitUntil(const std::function<bool()>& ready, std::string_view what) {
    auto deadline = Clock::now() + std::chrono::seconds(30);
    // Readiness is asked before the process state, so a process that became ready and then exited
    // still counts as ready.
    while (!ready()) {
        if (!running()) {
            throw std::runtime_error(std::string(what) + ": the process exited (status " +
                                     std::to_string(status_.value_or(-1)) + ") before it was " +
                                     "ready; its log:\n" + log());
        }
        if (Clock::now() > deadline) {
            throw std::runtime_error(std::string(what) + ": not ready after 30 s; its log:\n" +
                                     log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::uint16_t ServerProcess::waitForPortFile(const std::filesystem::path& portFile) {
    std::optional<std::uint16_t> port;
    // The lambda keeps the port it has just read, so the value returned is the one that passed the
    // test and the file is not read again.
    waitUntil([&] { return (port = readPortFile(portFile)).has_value(); },
              "waiting for " + portFile.string());
    return *port;
}

int ServerProcess::stop() {
    if (pid_ < 0) return -1;
    if (!running()) return *status_;
    kill(pid_, SIGTERM);
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (running()) {
        if (Clock::now() > deadline) {
            // The negative pid addresses the group, so children that the server started in it end
            // too. SIGKILL cannot be caught, hence the blocking wait below, repeated when a signal
            // interrupts it.
            kill(-pid_, SIGKILL);
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            status_ = decodeWaitStatus(status);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return *status_;
}

std::string ServerProcess::log() const {
    try {
        return readFile(logFile_);
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<std::uint16_t> readPortFile(const std::filesystem::path& portFile) {
    std::ifstream in(portFile);
    unsigned long port = 0;
    if (!(in >> port) || port == 0 || port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

std::uintmax_t completeLinesSize(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return 0;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto end = text.rfind('\n');
    // For "ab\ncd" the last newline is at 2 and the result is 3, the offset where the unfinished
    // line starts.
    return end == std::string::npos ? 0 : end + 1;
}

std::vector<nlohmann::json> readJsonLines(const std::filesystem::path& file,
                                          std::uintmax_t offset) {
    std::ifstream in(file, std::ios::binary);
    std::vector<nlohmann::json> entries;
    if (!in) return entries;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t position = offset;
    // An offset at or past the end of the file gives no entries.
    while (position < text.size()) {
        auto end = text.find('\n', position);
        if (end == std::string::npos) break;
        try {
            entries.push_back(nlohmann::json::parse(text.begin() + static_cast<long>(position),
                                                    text.begin() + static_cast<long>(end)));
        } catch (const nlohmann::json::exception& error) {
            throw std::runtime_error(file.string() + ": bad line: " + error.what());
        }
        position = end + 1;
    }
    return entries;
}

}  // namespace pivora::test
