/*
 * Turns a release of the manifest into the offer for this installation, by finding the artifact
 * that fits and setting its data beside the release's. artifact_matches decides the fit and
 * package_url forms the address; build_update_info uses both.
 */
#include "update-library/UpdateInfo.hpp"

namespace brivane::update {

namespace {

std::string lower_case(std::string_view text) {
    std::string lower(text);
    // Changes ASCII letters only, by hand, so the result does not depend on the locale.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

std::optional<std::string> text_of(const std::optional<ManifestText>& text) {
    if (!text) return std::nullopt;
    return text->str();
}

}  // namespace

bool artifact_matches(const Updater& updater, const Artifact& artifact) {
    if (artifact.os != updater.os) return false;
    if (artifact.arch == updater.arch) return true;
    // The os is known to be equal by now, so "universal" is accepted for macOS alone.
    return updater.os == "macos" && artifact.arch == "universal";
}

std::string package_url(const Updater& updater, const Release& release, const Artifact& artifact) {
    return updater.base_url + "/files/" + updater.app_id + "/" + release.version.str() + "/" +
           artifact.file.str();
}

std::optional<UpdateInfo> build_update_info(const Updater& updater, const Release& release,
                                            bool is_downgrade, std::optional<std::string> reason) {
    // The first fit wins, so the manifest's order decides between an exact and a universal
    // package. reason may be moved inside the loop because that pass returns.
    for (const auto& artifact : release.artifacts) {
        if (!artifact_matches(updater, artifact)) continue;
        return UpdateInfo{
            release.version.str(),
            release.notes.str(),
            text_of(release.notes_url),
            release.published,
            artifact.kind.str(),
            artifact.file.str(),
            artifact.size,
            // Later comparisons with computed digests rely on lower case.
            lower_case(artifact.sha256),
            package_url(updater, release, artifact),
            is_downgrade,
            std::move(reason),
        };
    }
    return std::nullopt;
}

}  // namespace brivane::update
