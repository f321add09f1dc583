#include "PivoraPlatform/Process.hpp"

#include <fcntl.h>
#include <poll.h>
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

// True once the child is gone: reaped now, or by someone else (SIGCHLD ignored, say).
bool reap(int pid, int options) {
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, options);
        if (done == pid) return true;
        if (done == 0) return false;
        if (errno != EINTR) return true;
    }
}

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

    int prepare(int outputEnd) {
        // The application ignores or blocks SIGTERM for its own handling; the child must not
        // inherit that, or it could not be terminated.
        sigset_t defaults, empty;
        sigfillset(&defaults);
        sigdelset(&defaults, SIGKILL);
        sigdelset(&defaults, SIGSTOP);
        sigemptyset(&empty);
        if (int e = posix_spawnattr_setsigdefault(&attributes, &defaults)) return e;
        if (int e = posix_spawnattr_setsigmask(&attributes, &empty)) return e;
        if (int e = posix_spawnattr_setflags(&attributes,
                                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK))
            return e;
        if (int e = posix_spawn_file_actions_adddup2(&actions, outputEnd, STDOUT_FILENO)) return e;
        if (int e =
                posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0))
            return e;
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

std::optional<ChildProcess> ChildProcess::launch(const std::filesystem::path& executable,
                                                 const std::vector<std::string>& arguments,
                                                 std::error_code& error) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        error = {errno, std::generic_category()};
        return std::nullopt;
    }
    PipeReader output(ends[0]);
    int writeEnd = ends[1];

    std::vector<std::string> strings{executable.string()};
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    SpawnSetup setup;
    pid_t pid = -1;
    int failure = setup.prepare(writeEnd);
    if (failure == 0)
        failure = posix_spawn(&pid, executable.c_str(), &setup.actions, &setup.attributes,
                              argv.data(), environ);
    closeDescriptor(writeEnd);
    if (failure != 0) {
        error = {failure, std::generic_category()};
        return std::nullopt;
    }
    error.clear();
    // Nobody else reaps our children, so the pid stays ours until we wait for it.
    // glibc 2.36 declares pidfd_open without C linkage for C++, so go to the system call.
    int pidDescriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return ChildProcess(pid, pidDescriptor, std::move(output));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidDescriptor_(std::exchange(other.pidDescriptor_, -1)),
      reaped_(std::exchange(other.reaped_, true)),
      output_(std::move(other.output_)) {}

ChildProcess::~ChildProcess() {
    closeDescriptor(pidDescriptor_);
    if (pid_ < 0 || reaped_) return;
    if (reap(pid_, WNOHANG)) return;
    runConcurrently(QualityOfService::utility, [pid = pid_] { reap(pid, 0); });
}

PipeReader ChildProcess::takeStandardOutput() {
    return std::move(output_);
}

void ChildProcess::terminate() {
    if (pid_ >= 0 && !reaped_) ::kill(pid_, SIGTERM);
}

bool ChildProcess::waitUntilExit(std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    if (pid_ < 0 || reaped_) return true;
    for (;;) {
        if (reap(pid_, WNOHANG)) {
            reaped_ = true;
            return true;
        }
        auto left = deadline - steady_clock::now();
        if (left <= nanoseconds::zero()) return false;
        // Round up so the last wait does not end a little before the deadline.
        auto ms = duration_cast<milliseconds>(left + milliseconds(1) - nanoseconds(1)).count();
        if (pidDescriptor_ >= 0) {
            pollfd entry{pidDescriptor_, POLLIN, 0};
            ::poll(&entry, 1, static_cast<int>(std::min<long long>(ms, 1'000'000)));
        } else {
            std::this_thread::sleep_for(std::min<milliseconds>(milliseconds(ms), milliseconds(10)));
        }
    }
}

}  // namespace pivora::platform
