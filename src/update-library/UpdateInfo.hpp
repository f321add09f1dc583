// One offered update: a release of the manifest with the package that fits this installation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "update-library/Manifest.hpp"
#include "update-library/Updater.hpp"

namespace brivane::update {

struct UpdateInfo {
    std::string version;
    std::string notes;
    std::optional<std::string> notes_url;
    std::uint64_t published = 0;
    std::string kind;
    std::string file;
    std::uint64_t size = 0;
    std::string sha256;  // lower case
    std::string url;
    bool is_downgrade = false;
    std::optional<std::string> reason;

    bool operator==(const UpdateInfo&) const = default;
};

// Whether the artifact is for the updater's os and arch; a universal package also serves a
// macOS build for one processor family. Pure.
bool artifact_matches(const Updater& updater, const Artifact& artifact);

// The download address: base URL, "/files/", app id, "/", version, "/", file, unescaped. Pure.
std::string package_url(const Updater& updater, const Release& release, const Artifact& artifact);

// The offer for `release` with its first matching artifact; nothing (and `reason` dropped)
// when no artifact matches. Pure.
[[nodiscard]] std::optional<UpdateInfo> build_update_info(const Updater& updater,
                                                          const Release& release, bool is_downgrade,
                                                          std::optional<std::string> reason);

}  // namespace brivane::update
