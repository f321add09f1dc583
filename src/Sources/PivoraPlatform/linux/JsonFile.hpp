// Whole JSON documents in files, for the session's state and the global preferences.
#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

namespace pivora::platform {

// The file's JSON object; nothing when the file is missing, unreadable or not a JSON object.
[[nodiscard]] std::optional<nlohmann::json> readJsonObjectFile(const std::filesystem::path& file);
// Writes `document` atomically, creating the directory. Returns the error; the file is then
// unchanged.
[[nodiscard]] std::error_code writeJsonFile(const std::filesystem::path& file,
                                            const nlohmann::json& document);

// The global domain's file, ~/Library/Preferences/.GlobalPreferences.json.
std::filesystem::path globalDomainFile();

}  // namespace pivora::platform
