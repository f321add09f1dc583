/*
 * Finds the running program's bundle and answers lookups in its Info.plist, which is read once at
 * construction; without a readable one every lookup finds nothing.
 */
#include "PivoraPlatform/Bundle.hpp"

#include "PivoraPlatform/PropertyList.hpp"

namespace pivora::platform {

namespace {

std::filesystem::path runningExecutable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

}  // namespace

// info_ is read through path_, so path_ must be declared, and thus initialised, first.
Bundle::Bundle(std::filesystem::path path)
    : path_(std::move(path)),
      info_(readPropertyListDictionary(path_ / "Contents/Info.plist")
                .value_or(nlohmann::json::object())) {}

const Bundle& Bundle::main() {
    static const Bundle* bundle = [] {
        // /opt/X.app/Contents/MacOS/X gives /opt/X.app; /usr/bin/x, outside that layout, gives its
        // own folder /usr/bin. An unreadable link leaves the path empty.
        auto executable = runningExecutable();
        auto macos = executable.parent_path();
        auto contents = macos.parent_path();
        if (macos.filename() == "MacOS" && contents.filename() == "Contents")
            return new Bundle(contents.parent_path());
        return new Bundle(macos);
    }();
    return *bundle;
}

std::optional<nlohmann::json> Bundle::infoValue(const std::string& key) const {
    auto found = info_.find(key);
    if (found == info_.end()) return std::nullopt;
    return *found;
}

std::optional<std::string> Bundle::infoString(const std::string& key) const {
    auto value = infoValue(key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

}  // namespace pivora::platform
