/*
 * Reads and writes whole JSON documents through the platform's file helpers, and names the file
 * that holds the global preferences.
 */
#include "PivoraPlatform/linux/JsonFile.hpp"

#include "PivoraPlatform/FileSystem.hpp"
#include "PivoraPlatform/JsonDecoding.hpp"
#include "PivoraPlatform/User.hpp"

namespace pivora::platform {

std::optional<nlohmann::json> readJsonObjectFile(const std::filesystem::path& file) {
    const auto text = readFile(file);
    if (!text) return std::nullopt;
    auto document = decodeJson(*text);
    // An array or a bare number is refused too, so callers can look up keys without checking the
    // type.
    if (!document.is_object()) return std::nullopt;
    return document;
}

std::error_code writeJsonFile(const std::filesystem::path& file, const nlohmann::json& document) {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) return error;
    // With the `replace` handler, invalid UTF-8 in a string becomes U+FFFD; the default handler
    // would throw.
    return writeFileAtomically(
        file, document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

std::filesystem::path globalDomainFile() {
    return homeDirectory() / "Library/Preferences/.GlobalPreferences.json";
}

}  // namespace pivora::platform
