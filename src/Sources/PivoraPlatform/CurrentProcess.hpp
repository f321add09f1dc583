// The running process itself.
#pragma once

namespace pivora::platform {

// This process's identifier. Never fails.
int currentProcessIdentifier();
// Ends the process at once with `status`: no delegate is told and no static object is destroyed
// (worker queues may still be running and using them), but the session's socket file goes and
// buffered standard output and error are written.
[[noreturn]] void exitProcess(int status);

}  // namespace pivora::platform
