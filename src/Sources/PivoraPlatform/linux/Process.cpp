#include "PivoraPlatform/Process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "PivoraPlatform/SerialQueue.hpp"

extern char** environ;

namespace pivora::platform {

namespace {

void closeDescriptor(int& descriptor) {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
}

// True once the child is gone: reaped now, with `status` set, or by someone else (SIGCHLD
// ignored, say), with `status` left alone.
bool reap(int pid, int options, std::optional<ExitStatus>* status = nullptr) {
    for (;;) {
        int raw = 0;
        pid_t done = ::waitpid(pid, &raw, options);
        if (done == pid) {
            if (status && WIFEXITED(raw))
                *status = ExitStatus{ExitStatus::Kind::exited, WEXITSTATUS(raw)};
            if (status && WIFSIGNALED(raw))
                *status = ExitStatus{ExitStatus::Kind::signaled, WTERMSIG(raw)};
            return true;
        }
        if (done == 0) return false;
        if (errno != EINTR) return true;
    }
}

// One standard stream of the child: the caller's end of its pipe, and what the child gets.
struct StreamSetup {
    int callerEnd = -1;
    int childEnd = -1;

    ~StreamSetup() {
        closeDescriptor(callerEnd);
        closeDescriptor(childEnd);
    }

    int open(StreamRouting routing, bool childReads) {
        if (routing != StreamRouting::pipe) return 0;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
        callerEnd = childReads ? ends[1] : ends[0];
        childEnd = childReads ? ends[0] : ends[1];
        return 0;
    }

    int take() { return std::exchange(callerEnd, -1); }
};

// The spawn attributes and file actions of one launch, released whatever happens.
struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;

    SpawnSetup() {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    int route(int stream, StreamRouting routing, const StreamSetup& pipe) {
        switch (routing) {
            case StreamRouting::inherit:
                return 0;
            case StreamRouting::nullDevice:
                return posix_spawn_file_actions_addopen(
                    &actions, stream, "/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
            case StreamRouting::pipe:
                return posix_spawn_file_actions_adddup2(&actions, pipe.childEnd, stream);
        }
        return EINVAL;
    }

    int prepare(const StandardStreams& streams, const StreamSetup (&pipes)[3], ProcessGroup group) {
        // The application ignores or blocks SIGTERM for its own handling; the child must not
        // inherit that, or it could not be terminated.
        sigset_t defaults, empty;
        sigfillset(&defaults);
        sigdelset(&defaults, SIGKILL);
        sigdelset(&defaults, SIGSTOP);
        sigemptyset(&empty);
        if (int e = posix_spawnattr_setsigdefault(&attributes, &defaults)) return e;
        if (int e = posix_spawnattr_setsigmask(&attributes, &empty)) return e;
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (group == ProcessGroup::own) {
            // Group 0: a new one whose identifier is the child's pid.
            if (int e = posix_spawnattr_setpgroup(&attributes, 0)) return e;
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        if (int e = posix_spawnattr_setflags(&attributes, flags)) return e;
        if (int e = route(STDIN_FILENO, streams.input, pipes[0])) return e;
        if (int e = route(STDOUT_FILENO, streams.output, pipes[1])) return e;
        if (int e = route(STDERR_FILENO, streams.error, pipes[2])) return e;
        // Only the three standard streams reach the child, as on the platform we stand in for.
        return posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    }
};

}  // namespace

PipeReader::~PipeReader() {
    closeDescriptor(descriptor_);
}

PipeReader::PipeReader(PipeReader&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
    if (this != &other) {
        closeDescriptor(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

std::size_t PipeReader::read(char* buffer, std::size_t capacity) {
    if (descriptor_ < 0 || capacity == 0) return 0;
    for (;;) {
        ssize_t n = ::read(descriptor_, buffer, capacity);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return 0;
    }
}

PipeWriter::~PipeWriter() {
    closeDescriptor(descriptor_);
}

PipeWriter::PipeWriter(PipeWriter&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

PipeWriter& PipeWriter::operator=(PipeWriter&& other) noexcept {
    if (this != &other) {
        closeDescriptor(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

void PipeWriter::close() {
    closeDescriptor(descriptor_);
}

bool PipeWriter::write(const char* bytes, std::size_t size) {
    if (descriptor_ < 0) return false;
    // A reader that has gone raises SIGPIPE, which would end the whole application: keep it
    // blocked on this thread for the write and take back only a signal this write raised.
    sigset_t pipeSignal, saved, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &saved);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    bool written = true;
    while (size > 0) {
        ssize_t n = ::write(descriptor_, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (errno == EPIPE && !wasPending) {
                const timespec now{0, 0};
                while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
                }
            }
            written = false;
            break;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return written;
}

std::optional<ChildProcess> ChildProcess::launch(const std::filesystem::path& executable,
                                                 const std::vector<std::string>& arguments,
                                                 std::error_code& error,
                                                 const StandardStreams& streams,
                                                 ProcessGroup group) {
    StreamSetup pipes[3];
    int failure = pipes[0].open(streams.input, true);
    if (failure == 0) failure = pipes[1].open(streams.output, false);
    if (failure == 0) failure = pipes[2].open(streams.error, false);
    if (failure != 0) {
        error = {failure, std::generic_category()};
        return std::nullopt;
    }

    std::vector<std::string> strings{executable.string()};
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(strings.size() + 1);
    for (auto& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    SpawnSetup setup;
    pid_t pid = -1;
    failure = setup.prepare(streams, pipes, group);
    if (failure == 0)
        failure = posix_spawn(&pid, executable.c_str(), &setup.actions, &setup.attributes,
                              argv.data(), environ);
    for (auto& pipe : pipes)
        closeDescriptor(pipe.childEnd);
    if (failure != 0) {
        error = {failure, std::generic_category()};
        return std::nullopt;
    }
    error.clear();
    // Nobody else reaps our children, so the pid stays ours until we wait for it.
    // glibc 2.36 declares pidfd_open without C linkage for C++, so go to the system call.
    int pidDescriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return ChildProcess(pid, pidDescriptor, group == ProcessGroup::own, PipeWriter(pipes[0].take()),
                        PipeReader(pipes[1].take()), PipeReader(pipes[2].take()));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidDescriptor_(std::exchange(other.pidDescriptor_, -1)),
      leadsGroup_(other.leadsGroup_),
      reaped_(std::exchange(other.reaped_, true)),
      exitStatus_(other.exitStatus_),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)),
      error_(std::move(other.error_)) {}

ChildProcess::~ChildProcess() {
    closeDescriptor(pidDescriptor_);
    if (pid_ < 0 || reaped_) return;
    if (reap(pid_, WNOHANG)) return;
    runConcurrently(QualityOfService::utility, [pid = pid_] { reap(pid, 0); });
}

PipeWriter ChildProcess::takeStandardInput() {
    return std::move(input_);
}

PipeReader ChildProcess::takeStandardOutput() {
    return std::move(output_);
}

PipeReader ChildProcess::takeStandardError() {
    return std::move(error_);
}

bool ChildProcess::reapNow(int options) {
    if (!reap(pid_, options, &exitStatus_)) return false;
    reaped_ = true;
    return true;
}

void ChildProcess::terminate() {
    if (pid_ >= 0 && !reaped_) ::kill(pid_, SIGTERM);
}

void ChildProcess::killProcessGroup() {
    if (pid_ < 0 || reaped_) return;
    // The child is not reaped yet, so its pid, and with it the group's identifier, is still ours.
    if (leadsGroup_) ::kill(-pid_, SIGKILL);
    // The child itself too, in case it left its group: the wait below must not hang on it.
    ::kill(pid_, SIGKILL);
    reapNow(0);
}

bool ChildProcess::waitUntilExit(std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    if (pid_ < 0 || reaped_) return true;
    for (;;) {
        if (reapNow(WNOHANG)) return true;
        auto left = deadline - steady_clock::now();
        if (left <= nanoseconds::zero()) return false;
        // Round up so the last wait does not end a little before the deadline; a far deadline
        // waits in slices, which also keeps the rounding in range.
        left = std::min<nanoseconds>(left, seconds(1000));
        auto ms = duration_cast<milliseconds>(left + milliseconds(1) - nanoseconds(1)).count();
        if (pidDescriptor_ >= 0) {
            pollfd entry{pidDescriptor_, POLLIN, 0};
            ::poll(&entry, 1, static_cast<int>(ms));
        } else {
            std::this_thread::sleep_for(std::min<milliseconds>(milliseconds(ms), milliseconds(10)));
        }
    }
}

void ChildProcess::waitUntilExit() {
    if (pid_ >= 0 && !reaped_) reapNow(0);
}

}  // namespace pivora::platform
