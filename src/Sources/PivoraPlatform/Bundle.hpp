// An application bundle: a directory "X.app" with Contents/Info.plist.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace pivora::platform {

class Bundle {
  public:
    // The bundle at `path`; its Info.plist is read now. A missing or unreadable Info.plist gives
    // a bundle without information values.
    explicit Bundle(std::filesystem::path path);

    // The bundle of the running program: three levels above an executable at
    // X.app/Contents/MacOS/name, else the directory that holds the executable.
    static const Bundle& main();

    const std::filesystem::path& path() const { return path_; }
    // An Info.plist value converted to JSON (dictionaries, arrays, strings, booleans, numbers).
    [[nodiscard]] std::optional<nlohmann::json> infoValue(const std::string& key) const;
    // An Info.plist value when it is a string.
    [[nodiscard]] std::optional<std::string> infoString(const std::string& key) const;

  private:
    std::filesystem::path path_;
    nlohmann::json info_ = nlohmann::json::object();
};

}  // namespace pivora::platform
