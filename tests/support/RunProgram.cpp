/*
 * Runs a program to its end and collects its output, its error text and its exit status. Both
 * pipes are polled together, since reading one to its end first could leave the child stuck on the
 * other once that is full. The child is reaped only after the reading is over.
 */
#include "support/RunProgram.hpp"

#include "support/Spawn.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace pivora::test {

ProgramResult runProgram(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments,
                         const std::filesystem::path& workingDirectory) {
    ProgramResult result;
    Spawned child;
    SpawnOptions options;
    options.workingDirectory = workingDirectory;
    if (spawnProcess(program, arguments, options, child) != 0) return result;

    pollfd fds[2] = {{child.standardOutput, POLLIN, 0}, {child.standardError, POLLIN, 0}};
    std::string* sinks[2] = {&result.standardOutput, &result.standardError};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up can come without POLLIN; the read must still happen, as its 0 is what
            // closes the pipe.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[65536];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll skips negative descriptors, so the other pipe can go on alone.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit status and gives -1.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace pivora::test
