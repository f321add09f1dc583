// The one way the tests start a program of their own (a tool under test, a test peer): no shell,
// standard input from /dev/null, default signal handling and an empty signal mask, whatever the
// test process itself ignores or blocks.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace pivora::test {

struct SpawnOptions {
    // Empty: standard output and error each go to a new pipe. Else both are appended to it.
    std::filesystem::path logFile;
    // Empty: the test's own.
    std::filesystem::path workingDirectory;
    // The child leads a process group of its own, so that it can be stopped with its children.
    bool newProcessGroup = false;
};

struct Spawned {
    pid_t pid = -1;
    int standardOutput = -1;  // the read ends of the pipes; -1 with a log file
    int standardError = -1;
};

// Starts `program` with `arguments`. Returns the error number of the start (0 on success).
int spawnProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const SpawnOptions& options, Spawned& spawned);

// A wait status as a number: the exit status, or 128 + the signal that ended the process.
int decodeWaitStatus(int status);

}  // namespace pivora::test
