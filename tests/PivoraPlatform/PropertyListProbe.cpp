// Reads the property list named by its argument in a child process of its own, which prints
// "dictionary" or "none", then reports how that child ended and its peak memory:
// "ended S peak K", S its exit status (128 + the signal that ended it) and K kilobytes. The
// reader is forked from this small program rather than started by the test, because a process's
// peak includes that of the process it was forked from: the test's own would hide the read's.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "PivoraPlatform/PropertyList.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::fflush(stdout);
    const pid_t reader = fork();
    if (reader < 0) return 3;
    if (reader == 0) {
        const auto dictionary = pivora::platform::readPropertyListDictionary(argv[1]);
        std::puts(dictionary ? "dictionary" : "none");
        return 0;
    }
    int status = 0;
    rusage usage{};
    while (wait4(reader, &status, 0, &usage) < 0)
        if (errno != EINTR) return 3;
    const int ended = WIFEXITED(status)     ? WEXITSTATUS(status)
                      : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                            : -1;
    std::printf("ended %d peak %ld\n", ended, usage.ru_maxrss);
    return 0;
}
