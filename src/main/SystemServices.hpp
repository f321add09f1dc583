// The system services pv-updater uses itself, outside the update library: running a system
// program and the system's random numbers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace brivane::update {

// Runs `program` with the single `argument` (no shell, environment inherited, standard input
// and error on the null device) and returns all it wrote to standard output once it has exited,
// whatever its exit status; nothing when it cannot be started or waited for.
[[nodiscard]] std::optional<std::string> program_output(const std::filesystem::path& program,
                                                        const std::string& argument);

// A 64-bit number from the system's random-number generator. Never fails.
std::uint64_t system_random();

}  // namespace brivane::update
