// Update-server directories for tests, written by tests/fixtures/make-release.py: package files
// of the described sizes, the manifest, and its real minisign signature.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/Minisign.hpp"

namespace pivora::test {

// The server paths of the layout, as a TestHttpsServer or TestNginx serving `out` sees them.
inline constexpr std::string_view kUpdateBasePath = "/u/production/v1";
std::string manifestPath(
    std::string_view app = "pivora");  // "/u/production/v1/<app>/manifest.json"
std::string packagePath(std::string_view version, std::string_view file,
                        std::string_view app = "pivora");  // ".../files/<app>/<version>/<file>"

// Writes the release directory of `description` (see make-release.py) under `out`, signed with
// `key` (legacy and trusted comment as in signFile). Returns the manifest as written (a
// discarded value when it is not JSON); throws std::runtime_error with the script's message on
// failure.
nlohmann::json makeRelease(const std::filesystem::path& out, const MinisignKey& key,
                           const nlohmann::json& description, const SignOptions& options = {});

}  // namespace pivora::test
