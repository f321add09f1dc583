#include "PivoraPlatform/CurrentProcess.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace pivora::platform {

int currentProcessIdentifier() {
    return static_cast<int>(::getpid());
}

void exitProcess(int status) {
    // exit() would destroy the shared instances (the log's patterns, the queues) under the feet
    // of a block still running on a serial queue; quick_exit runs only the handlers registered
    // for it.
    std::fflush(nullptr);
    std::quick_exit(status);
}

}  // namespace pivora::platform
