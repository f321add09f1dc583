// Runs a program to completion and collects what it wrote, for tests of real processes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pivora::test {

struct ProgramResult {
    int exitStatus = -1;  // -1 when it did not exit normally
    std::string standardOutput;
    std::string standardError;
};

// Runs `program` with `arguments` (no shell), standard input from /dev/null, in
// `workingDirectory` when one is given.
ProgramResult runProgram(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments,
                         const std::filesystem::path& workingDirectory = {});

}  // namespace pivora::test
