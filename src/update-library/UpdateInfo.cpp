#include "update-library/UpdateInfo.hpp"

namespace brivane::update {

namespace {

std::string lower_case(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

bool artifact_matches(const Updater& updater, const Artifact& artifact) {
    if (artifact.os != updater.os) return false;
    if (artifact.arch == updater.arch) return true;
    return updater.os == "macos" && artifact.arch == "universal";
}

std::string package_url(const Updater& updater, const Release& release, const Artifact& artifact) {
    return updater.base_url + "/files/" + updater.app_id + "/" + release.version + "/" +
           artifact.file;
}

std::optional<UpdateInfo> build_update_info(const Updater& updater, const Release& release,
                                            bool is_downgrade, std::optional<std::string> reason) {
    for (const auto& artifact : release.artifacts) {
        if (!artifact_matches(updater, artifact)) continue;
        return UpdateInfo{
            release.version,
            release.notes,
            release.notes_url,
            release.published,
            artifact.kind,
            artifact.file,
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
