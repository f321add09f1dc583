// Child processes: each standard stream piped to the caller, sent to the null device or
// inherited, and the way the child ended once it has been reaped.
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

// The write end of a pipe, closed on destruction (the reader then sees end of file).
class PipeWriter {
  public:
    PipeWriter() = default;
    explicit PipeWriter(int descriptor) : descriptor_(descriptor) {}
    ~PipeWriter();
    PipeWriter(PipeWriter&& other) noexcept;
    PipeWriter& operator=(PipeWriter&& other) noexcept;
    PipeWriter(const PipeWriter&) = delete;
    PipeWriter& operator=(const PipeWriter&) = delete;

    // Writes all of `size` bytes, waiting while the pipe is full. False when the reader has
    // gone or the write fails; the process gets no SIGPIPE for it.
    bool write(const char* bytes, std::size_t size);
    void close();

  private:
    int descriptor_ = -1;
};

// Where one standard stream of a child goes.
enum class StreamRouting {
    inherit,     // the caller's own stream
    nullDevice,  // /dev/null
    pipe,        // a new pipe whose other end the caller takes from the handle
};

struct StandardStreams {
    StreamRouting input = StreamRouting::inherit;
    StreamRouting output = StreamRouting::pipe;
    StreamRouting error = StreamRouting::nullDevice;
};

// How a reaped child ended: its exit status, or the signal that killed it.
struct ExitStatus {
    enum class Kind { exited, signaled };
    Kind kind = Kind::exited;
    int value = 0;  // the status passed to exit(), or the signal number

    bool exitedWith(int status) const { return kind == Kind::exited && value == status; }
    bool operator==(const ExitStatus&) const = default;
};

// Whether a child joins the caller's process group or leads one of its own, which can then be
// ended whole, with whatever the child has started.
enum class ProcessGroup { caller, own };

class ChildProcess {
  public:
    // Starts `executable` with `arguments`, each passed as it is (no shell), its standard streams
    // routed as `streams` says (by default output piped, error to the null device and input the
    // caller's). The environment and the working directory are the caller's, while signal
    // dispositions and the signal mask start at their defaults. Nothing, with `error` set, when
    // the child cannot be started.
    [[nodiscard]] static std::optional<ChildProcess> launch(
        const std::filesystem::path& executable, const std::vector<std::string>& arguments,
        std::error_code& error, const StandardStreams& streams = {},
        ProcessGroup group = ProcessGroup::caller);

    // A child not yet reaped is reaped on a thread of its own once it exits, so dropping the
    // handle neither waits nor leaves a zombie.
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int processIdentifier() const { return pid_; }
    // The caller's ends of the piped streams; empty when that stream is not piped, and after the
    // first call.
    PipeWriter takeStandardInput();
    PipeReader takeStandardOutput();
    PipeReader takeStandardError();
    // Sends SIGTERM; does nothing once the child has been reaped.
    void terminate();
    // Sends SIGKILL to the child's own process group (to the child alone when it was launched
    // into the caller's), then reaps the child. Does nothing once the child has been reaped.
    void killProcessGroup();
    // Waits until the child has exited and reaps it; false when `deadline` came first.
    bool waitUntilExit(std::chrono::steady_clock::time_point deadline);
    // Waits without a limit until the child has exited and reaps it.
    void waitUntilExit();
    // How the child ended; nothing before it is reaped, or when someone else reaped it.
    std::optional<ExitStatus> exitStatus() const { return exitStatus_; }

  private:
    ChildProcess(int pid, int pidDescriptor, bool leadsGroup, PipeWriter input, PipeReader output,
                 PipeReader error)
        : pid_(pid),
          pidDescriptor_(pidDescriptor),
          leadsGroup_(leadsGroup),
          input_(std::move(input)),
          output_(std::move(output)),
          error_(std::move(error)) {}

    bool reapNow(int options);

    int pid_ = -1;
    int pidDescriptor_ = -1;  // -1 where the kernel has no process descriptors
    bool leadsGroup_ = false;
    bool reaped_ = false;
    std::optional<ExitStatus> exitStatus_;
    PipeWriter input_;
    PipeReader output_;
    PipeReader error_;
};

}  // namespace pivora::platform
