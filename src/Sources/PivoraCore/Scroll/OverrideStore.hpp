// The user's per-device direction choices, kept in the user defaults under "deviceOverrides" as
// a dictionary from device key to "natural" or "traditional".
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "PivoraCore/Scroll/OverrideMode.hpp"

namespace pivora::platform {
class UserDefaults;
}

namespace pivora {

class OverrideStore {
  public:
    static constexpr const char* kStoreKey = "deviceOverrides";

    // Loads the stored map once; `defaults` must outlive the store. A stored value that is not a
    // dictionary of strings gives no overrides at all; an entry naming no mode is dropped alone.
    // Nothing is reported.
    explicit OverrideStore(platform::UserDefaults& defaults);

    // automatic for a key without an override.
    OverrideMode mode(std::string_view key) const;
    // automatic removes the key; then the whole map is written back (a write error leaves the
    // change in memory only).
    void set(OverrideMode mode, const std::string& key);

    const std::map<std::string, OverrideMode, std::less<>>& cache() const { return cache_; }

  private:
    platform::UserDefaults* defaults_;
    std::map<std::string, OverrideMode, std::less<>> cache_;
};

}  // namespace pivora
