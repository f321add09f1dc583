/*
 * Holds the choices in a map that is read once at construction and written back whole by every
 * set(), so mode() answers from memory alone. load() builds that map and ignores stored data of
 * the wrong shape. A key absent from the map reads as automatic.
 */
#include "PivoraCore/Scroll/OverrideStore.hpp"

#include "PivoraPlatform/UserDefaults.hpp"

namespace pivora {

namespace {

std::map<std::string, OverrideMode, std::less<>> load(const platform::UserDefaults& defaults) {
    std::map<std::string, OverrideMode, std::less<>> cache;
    const auto stored = defaults.object(OverrideStore::kStoreKey);
    if (!stored || !stored->is_object()) return cache;
    // One value of another type means the map was not written by us: trust none of it.
    for (const auto& [key, value] : stored->items())
        if (!value.is_string()) return cache;
    // A stored "auto" also names a mode, so it enters the cache and is written back until set()
    // touches its key.
    for (const auto& [key, value] : stored->items())
        if (auto mode = overrideMode(value.get_ref<const std::string&>())) cache[key] = *mode;
    return cache;
}

}  // namespace

OverrideStore::OverrideStore(platform::UserDefaults& defaults)
    : defaults_(&defaults), cache_(load(defaults)) {}

OverrideMode OverrideStore::mode(std::string_view key) const {
    auto found = cache_.find(key);
    return found == cache_.end() ? OverrideMode::automatic : found->second;
}

void OverrideStore::set(OverrideMode mode, const std::string& key) {
    if (mode == OverrideMode::automatic) {
        cache_.erase(key);
    } else {
        cache_[key] = mode;
    }
    // Built afresh from the cache, so an entry that load() dropped disappears from the defaults at
    // the first set().
    auto stored = platform::UserDefaults::Value::object();
    for (const auto& [entryKey, entryMode] : cache_)
        stored[entryKey] = rawValue(entryMode);
    defaults_->set(kStoreKey, std::move(stored));
}

}  // namespace pivora
