// The running process itself.
#pragma once

namespace pivora::platform {

// This process's identifier. Never fails.
int currentProcessIdentifier();
// Ends the process at once with `status`: no delegate is told, but exit handlers run (so the
// session's socket file goes) and buffered standard output is written.
[[noreturn]] void exitProcess(int status);

}  // namespace pivora::platform
