/*
 * Starts a system program with its standard output tied to a pipe, and draws random numbers from
 * the kernel. program_output sets up the descriptors, spawns, drains the pipe to its end and only
 * then waits for the child. Pipe and SpawnActions release their resources on each way out, early
 * returns included.
 */
#include "main/SystemServices.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <random>

extern char** environ;

namespace brivane::update {

namespace {

// Closes both ends of a pipe that are still open.
struct Pipe {
    int ends[2] = {-1, -1};
    ~Pipe() {
        for (int end : ends)
            if (end >= 0) ::close(end);
    }
    void close_end(int index) {
        ::close(ends[index]);
        // The -1 tells the destructor to skip this end, so a number the system has reused
        // meanwhile is not closed by mistake.
        ends[index] = -1;
    }
};

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

}  // namespace

std::optional<std::string> program_output(const std::filesystem::path& program,
                                          const std::string& argument) {
    Pipe out;
    if (::pipe2(out.ends, O_CLOEXEC) != 0) return std::nullopt;
    SpawnActions spawn;
    posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
    // The duplicate on descriptor 1 loses O_CLOEXEC and survives into the program, while both
    // original ends close there.
    posix_spawn_file_actions_adddup2(&spawn.actions, out.ends[1], 1);
    // Whatever the program complains about must not reach our own standard error.
    posix_spawn_file_actions_addopen(&spawn.actions, 2, "/dev/null", O_WRONLY, 0);

    std::string path = program.string();
    std::string arg = argument;
    char* argv[] = {path.data(), arg.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), &spawn.actions, nullptr, argv, environ) != 0)
        return std::nullopt;
    // With our copy of the write end open, read would never report the end and the loop would
    // hang.
    out.close_end(1);

    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(out.ends[0], buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    // Waiting comes after the draining: a program blocked on a full pipe would never exit.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return std::nullopt;
    return output;
}

std::uint64_t system_random() {
    std::uint64_t value = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    std::size_t filled = 0;
    while (filled < sizeof value) {
        const ssize_t n = ::getrandom(bytes + filled, sizeof value - filled, 0);
        if (n > 0) {
            // getrandom may deliver less than asked, say 5 bytes, and the next round then asks for
            // the other 3.
            filled += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // Only a kernel without getrandom gets here; the library's device is the next best.
            std::random_device device;
            return (static_cast<std::uint64_t>(device()) << 32) ^ device();
        }
    }
    return value;
}

}  // namespace brivane::update
