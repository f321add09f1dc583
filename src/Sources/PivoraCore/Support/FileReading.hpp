// Whole-file reads for the small files the core keeps (markers, stamps, queues, reports).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pivora {

// The file's bytes; nothing when it cannot be opened or read (a directory, say). Never throws.
[[nodiscard]] std::optional<std::string> readWholeFile(const std::filesystem::path& path);

}  // namespace pivora
