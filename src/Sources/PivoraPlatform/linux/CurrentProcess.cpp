#include "PivoraPlatform/CurrentProcess.hpp"

#include <unistd.h>

#include <cstdlib>

namespace pivora::platform {

int currentProcessIdentifier() {
    return static_cast<int>(::getpid());
}

void exitProcess(int status) {
    std::exit(status);
}

}  // namespace pivora::platform
