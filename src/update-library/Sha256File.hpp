// Streaming SHA-256 of a file, for checking downloaded packages.
#pragma once

#include <filesystem>
#include <string>

#include "update-library/UpdateError.hpp"

namespace brivane::update {

// The SHA-256 of the file's contents as 64 lower-case hexadecimal digits; UpdateError::Io when
// the file cannot be opened or read.
Result<std::string> sha256_file(const std::filesystem::path& path);

}  // namespace brivane::update
