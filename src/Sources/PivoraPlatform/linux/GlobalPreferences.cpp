#include "PivoraPlatform/GlobalPreferences.hpp"

#include <fstream>
#include <sstream>

#include "PivoraPlatform/User.hpp"

namespace pivora::platform {

std::optional<nlohmann::json> globalPreferenceValue(const std::string& key) {
    std::ifstream in(homeDirectory() / "Library/Preferences/.GlobalPreferences.json",
                     std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    auto document = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) return std::nullopt;
    auto found = document.find(key);
    if (found == document.end()) return std::nullopt;
    return *found;
}

}  // namespace pivora::platform
