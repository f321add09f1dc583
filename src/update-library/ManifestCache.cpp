/*
 * Keeps the last manifest and its signature as two files in the state directory and reads them
 * back when the server answers 304 or cannot be reached. A new manifest goes through
 * store_manifest, which writes the pair and then records the sequence number and entity tag in
 * State. Both ways of reading back share load_cached_manifest, so stored bytes pass
 * verify_manifest again, and expiry and rollback are judged at the time of use.
 */
#include "update-library/ManifestCache.hpp"

#include <algorithm>

#include "update-library/Clock.hpp"
#include "update-library/FileIo.hpp"
#include "update-library/Text.hpp"

namespace brivane::update {

CachePaths cache_paths(const std::filesystem::path& state_dir) {
    return {state_dir / "manifest.json", state_dir / "manifest.json.minisig"};
}

std::optional<std::string> conditional_etag(const Updater& updater, const State& state) {
    if (!state.etag) return std::nullopt;
    const auto paths = cache_paths(updater.state_dir);
    // A 304 brings no manifest with it, so the tag is withheld when either half of the pair is
    // gone and could not answer for it.
    if (!path_exists(paths.manifest) || !path_exists(paths.signature)) return std::nullopt;
    return state.etag;
}

Result<FetchedManifest> store_manifest(const Updater& updater, State& state,
                                       std::string_view manifest_bytes,
                                       std::string_view signature_text,
                                       std::optional<std::string> etag, Manifest manifest) {
    const auto paths = cache_paths(updater.state_dir);
    // In place, no temporary files: a torn pair fails verification next time and is refused.
    if (auto made = make_directories(updater.state_dir); !made) return tl::unexpected(made.error());
    if (auto written = write_file(paths.manifest, manifest_bytes); !written)
        return tl::unexpected(written.error());
    if (auto written = write_file(paths.signature, signature_text); !written)
        return tl::unexpected(written.error());
    // Reached only once both files are written. The number never falls: with last_seq 7, a
    // manifest of seq 5 leaves it at 7.
    state.last_seq = std::max(state.last_seq, manifest.seq);
    // A response without a tag clears the stored one, so an older tag is not kept beside newer
    // files.
    state.etag = std::move(etag);
    return FetchedManifest{std::move(manifest), false, std::nullopt};
}

Result<std::optional<Manifest>> load_cached_manifest(const Updater& updater,
                                                     std::uint64_t last_seq) {
    const auto paths = cache_paths(updater.state_dir);
    auto manifest_bytes = read_file(paths.manifest);
    if (!manifest_bytes) return std::nullopt;
    auto signature_text = read_file(paths.signature);
    if (!signature_text || !is_valid_utf8(*signature_text)) return std::nullopt;
    // Handing the bytes over lets the manifest's texts point into this very buffer; manifest_bytes
    // is not to be read afterwards.
    auto manifest = verify_manifest(std::move(*manifest_bytes), *signature_text,
                                    updater.trusted_keys, updater.app_id, last_seq, unix_now());
    if (!manifest) return tl::unexpected(manifest.error());
    return std::optional<Manifest>(std::move(*manifest));
}

Result<FetchedManifest> revalidated_manifest(const Updater& updater, std::uint64_t last_seq) {
    auto cached = load_cached_manifest(updater, last_seq);
    if (!cached) return tl::unexpected(cached.error());
    if (!*cached) return tl::unexpected(UpdateError::Server{"304 without cached manifest"});
    return FetchedManifest{std::move(**cached), false, std::nullopt};
}

Result<FetchedManifest> offline_fallback(const Updater& updater, std::uint64_t last_seq,
                                         const std::string& failure) {
    auto cached = load_cached_manifest(updater, last_seq);
    // Why the cache was unusable does not matter here; the network failure is the news.
    if (!cached || !*cached) return tl::unexpected(UpdateError::Unreachable{failure});
    return FetchedManifest{std::move(**cached), true, failure};
}

}  // namespace brivane::update
