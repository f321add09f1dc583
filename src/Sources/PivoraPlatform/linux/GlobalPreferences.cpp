/*
 * Looks up one top-level key in the global domain's JSON file, rereading it on each call so an
 * edit counts from the next lookup.
 */
#include "PivoraPlatform/GlobalPreferences.hpp"

#include "PivoraPlatform/linux/JsonFile.hpp"

namespace pivora::platform {

std::optional<nlohmann::json> globalPreferenceValue(const std::string& key) {
    auto document = readJsonObjectFile(globalDomainFile());
    if (!document) return std::nullopt;
    auto found = document->find(key);
    if (found == document->end()) return std::nullopt;
    return *found;
}

}  // namespace pivora::platform
