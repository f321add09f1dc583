// Stand-in for the system's open, as far as the application uses it: "open -n BUNDLE" starts the
// bundle's executable as a new instance and returns at once. The instance runs detached, in a
// session of its own, with this program's environment and standard streams, so whoever started
// open never has to reap it.
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "PivoraPlatform/Bundle.hpp"

extern char** environ;

namespace {

int usage() {
    std::fprintf(stderr, "usage: open -n BUNDLE\n");
    return 1;
}

// A new instance starts as a fresh program would: no blocked signals, default dispositions
// (the application ignores SIGTERM while it runs, and that must not be passed on).
bool freshSignals(posix_spawnattr_t& attributes) {
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    return posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
           posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
           posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                     POSIX_SPAWN_SETSIGDEF) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "-n") != 0) return usage();
    const std::filesystem::path bundlePath = argv[2];
    const pivora::platform::Bundle bundle(bundlePath);
    const auto name = bundle.infoString("CFBundleExecutable");
    if (!name || name->empty() || name->find('/') != std::string::npos) {
        std::fprintf(stderr, "open: %s has no executable\n", argv[2]);
        return 1;
    }
    const std::string executable = (bundlePath / "Contents/MacOS" / *name).string();

    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0 || !freshSignals(attributes)) {
        std::fprintf(stderr, "open: cannot prepare the new process\n");
        return 1;
    }
    char* arguments[] = {const_cast<char*>(executable.c_str()), nullptr};
    pid_t pid = 0;
    const int error =
        posix_spawn(&pid, executable.c_str(), nullptr, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        std::fprintf(stderr, "open: cannot start %s: %s\n", executable.c_str(),
                     std::strerror(error));
        return 1;
    }
    return 0;
}
