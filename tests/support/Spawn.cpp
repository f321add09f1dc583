/*
 * Turns the options into posix_spawn file actions and attributes, starts the child and hands the
 * caller its pid and, without a log file, the read ends of two pipes. Failures come back as error
 * numbers, and the Pipe objects close whatever was not handed over on every return.
 */
#include "support/Spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

extern char** environ;

namespace pivora::test {

namespace {

// Owns both ends until one is taken. The parent's write ends close when spawnProcess() returns; if
// they stayed open, a reader would never see the end of the output.
struct Pipe {
    int ends[2] = {-1, -1};
    ~Pipe() {
        for (int end : ends)
            if (end >= 0) ::close(end);
    }
    // O_CLOEXEC keeps the original descriptors out of the child; the copies that dup2 makes on 1
    // and 2 do not carry the flag and stay open.
    int open() { return ::pipe2(ends, O_CLOEXEC) == 0 ? 0 : errno; }
    int takeReadEnd() { return std::exchange(ends[0], -1); }
};

}  // namespace

int spawnProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const SpawnOptions& options, Spawned& spawned) {
    Pipe out, err;
    const bool piped = options.logFile.empty();
    if (piped) {
        if (int e = out.open()) return e;
        if (int e = err.open()) return e;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (piped) {
        posix_spawn_file_actions_adddup2(&actions, out.ends[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err.ends[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, options.logFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        // Sharing one open file keeps both streams in the order they were written.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // The mask and the default signals set above take effect only through these flags.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.newProcessGroup) {
        // Group 0 means a new group whose id is the child's pid.
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);

    std::vector<std::string> texts{program.string()};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of `texts`, which must therefore be complete before the
    // loop and outlive the spawn call.
    std::vector<char*> argv;
    for (auto& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    const int failed =
        posix_spawn(&spawned.pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        // The pid is unspecified after a failed start, so the caller gets -1 back.
        spawned = {};
        return failed;
    }
    if (piped) {
        spawned.standardOutput = out.takeReadEnd();
        spawned.standardError = err.takeReadEnd();
    }
    return 0;
}

int decodeWaitStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A process ended by SIGKILL, signal 9, gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace pivora::test
