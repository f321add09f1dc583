// Child processes whose standard output the caller reads through a pipe.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace pivora::platform {

// The read end of a pipe, closed on destruction.
class PipeReader {
  public:
    PipeReader() = default;
    explicit PipeReader(int descriptor) : descriptor_(descriptor) {}
    ~PipeReader();
    PipeReader(PipeReader&& other) noexcept;
    PipeReader& operator=(PipeReader&& other) noexcept;
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    // Waits for bytes and stores up to `capacity` of them; 0 at end of file. A read error ends
    // the stream as end of file does.
    std::size_t read(char* buffer, std::size_t capacity);

  private:
    int descriptor_ = -1;
};

class ChildProcess {
  public:
    // Starts `executable` with `arguments`, each passed as it is (no shell). Standard output goes
    // to a new pipe, standard error to the null device; standard input, the environment and the
    // working directory are the caller's, while signal dispositions and the signal mask start
    // at their defaults. Nothing, with `error` set, when the child cannot be started.
    [[nodiscard]] static std::optional<ChildProcess> launch(
        const std::filesystem::path& executable, const std::vector<std::string>& arguments,
        std::error_code& error);

    // A child not yet reaped is reaped on a thread of its own once it exits, so dropping the
    // handle neither waits nor leaves a zombie.
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int processIdentifier() const { return pid_; }
    // The read end of the child's standard output; an empty reader after the first call.
    PipeReader takeStandardOutput();
    // Sends SIGTERM; does nothing once the child has been reaped.
    void terminate();
    // Waits until the child has exited and reaps it; false when `deadline` came first.
    bool waitUntilExit(std::chrono::steady_clock::time_point deadline);

  private:
    ChildProcess(int pid, int pidDescriptor, PipeReader output)
        : pid_(pid), pidDescriptor_(pidDescriptor), output_(std::move(output)) {}

    int pid_ = -1;
    int pidDescriptor_ = -1;  // -1 where the kernel has no process descriptors
    bool reaped_ = false;
    PipeReader output_;
};

}  // namespace pivora::platform
