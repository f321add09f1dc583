/*
 * Chooses at most one release to offer. choose_offer first looks up the installed version; if it
 * was withdrawn, the named replacement takes precedence, and otherwise, or when that yields
 * nothing, select_release keeps the highest release that passes offered_to. The release pointers
 * passed between these functions point into the caller's vector, which must outlive them
 * unchanged.
 */
#include "main/Selection.hpp"

#include <algorithm>

#include "main/VersionOrder.hpp"

namespace brivane::update {

namespace {

bool newer(std::string_view version, const Version& than) {
    return compare_versions(version_or_zero(version), than) > 0;
}

bool offered_to(const Release& release, const Version& current, const Updater& updater,
                std::uint8_t bucket) {
    if (release.withdrawn) return false;
    const auto& channels = release.channels;
    if (std::find(channels.begin(), channels.end(), updater.channel) == channels.end())
        return false;
    // Strictly newer, so the installed version is not offered to itself.
    if (!newer(release.version, current)) return false;
    // With staged_percent 25, buckets 0 to 24 pass and 25 does not.
    if (bucket >= release.staged_percent) return false;
    // With min_from 2.0, an installed 1.9 is refused and 2.0 passes.
    if (release.min_from && newer(*release.min_from, current)) return false;
    // A release without artifacts fails here, as any_of is false for an empty range.
    return std::any_of(
        release.artifacts.begin(), release.artifacts.end(),
        [&](const Artifact& artifact) { return artifact_matches(updater, artifact); });
}

// A withdrawn installed version moves to its named replacement, whatever channel, bucket or
// version order say; only the artifact has to fit.
std::optional<UpdateInfo> replacement(const Updater& updater, const std::vector<Release>& releases,
                                      const Withdrawn& withdrawn, const Version& current) {
    if (!withdrawn.supersede_with) return std::nullopt;
    const Release* target = find_release(releases, *withdrawn.supersede_with);
    if (!target || target->withdrawn) return std::nullopt;
    // The replacement may be older than the installed version; the flag is what makes the download
    // command refuse it.
    const bool is_downgrade = compare_versions(version_or_zero(target->version), current) < 0;
    return build_update_info(
        updater, *target, is_downgrade,
        "version " + updater.current_version + " was withdrawn: " + withdrawn.reason.str());
}

}  // namespace

// Compares the text exactly, so "1.0" does not find "1.0.0"; of duplicates the first wins.
const Release* find_release(const std::vector<Release>& releases, std::string_view version) {
    for (const auto& release : releases)
        if (release.version == version) return &release;
    return nullptr;
}

const Release* select_release(const std::vector<Release>& releases, const Version& current,
                              const Updater& updater, std::uint8_t bucket) {
    const Release* best = nullptr;
    // Meaningful only once `best` is set, which is why the comparison below tests `best` first.
    Version best_version;
    for (const auto& release : releases) {
        if (!offered_to(release, current, updater, bucket)) continue;
        auto version = version_or_zero(release.version);
        // ">=": of equal versions the later one in the manifest wins.
        if (!best || compare_versions(version, best_version) >= 0) {
            best = &release;
            best_version = std::move(version);
        }
    }
    return best;
}

Offer choose_offer(const Updater& updater, const std::vector<Release>& releases,
                   std::uint8_t bucket) {
    const Version current = version_or_zero(updater.current_version);
    Offer offer;
    const Release* installed = find_release(releases, updater.current_version);
    if (installed && installed->withdrawn) {
        // Set before a replacement is sought, so the withdrawal is reported even when nothing can
        // be offered.
        offer.installed_withdrawn = installed->withdrawn->reason.str();
        offer.update = replacement(updater, releases, *installed->withdrawn, current);
        if (offer.update) return offer;
    }
    // Never a downgrade: offered_to lets only newer releases through.
    if (const Release* selected = select_release(releases, current, updater, bucket))
        offer.update = build_update_info(updater, *selected, false, std::nullopt);
    return offer;
}

}  // namespace brivane::update
