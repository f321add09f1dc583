// The last verified manifest and its signature, kept in the state directory for conditional
// requests and for answering while the server cannot be reached. Always re-verified before use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "update-library/Manifest.hpp"
#include "update-library/State.hpp"
#include "update-library/UpdateError.hpp"
#include "update-library/Updater.hpp"

namespace brivane::update {

// The manifest a check works with and where it came from.
struct FetchedManifest {
    Manifest manifest;
    bool from_cache = false;             // the cached copy, because the server was unreachable
    std::optional<std::string> offline;  // the network failure in that case
};

struct CachePaths {
    std::filesystem::path manifest;   // "manifest.json"
    std::filesystem::path signature;  // "manifest.json.minisig"
};

// Where the cache files live in `state_dir`. Pure.
CachePaths cache_paths(const std::filesystem::path& state_dir);

// The If-None-Match value for the manifest request: the stored entity tag, but only while both
// cache files exist. Never fails.
[[nodiscard]] std::optional<std::string> conditional_etag(const Updater& updater,
                                                          const State& state);

// After a 200 manifest and a 200 signature that verified: writes both files in place (creating
// the state directory), then raises state.last_seq and stores the response's entity tag.
// UpdateError::Io on the first failed write, leaving the state untouched.
[[nodiscard]] Result<FetchedManifest> store_manifest(const Updater& updater, State& state,
                                                     std::string_view manifest_bytes,
                                                     std::string_view signature_text,
                                                     std::optional<std::string> etag,
                                                     Manifest manifest);

// The cached manifest verified now: nothing when the files are missing, unreadable or the
// signature is not UTF-8; otherwise what verify_manifest says.
[[nodiscard]] Result<std::optional<Manifest>> load_cached_manifest(const Updater& updater,
                                                                   std::uint64_t last_seq);

// A 304 answer: the cached copy when it verifies; UpdateError::Server "304 without cached
// manifest" when there is none, or its verification error. The state stays as it is.
[[nodiscard]] Result<FetchedManifest> revalidated_manifest(const Updater& updater,
                                                           std::uint64_t last_seq);

// The server was unreachable with `failure`: the cached copy marked as such when it verifies,
// else UpdateError::Unreachable with `failure` unchanged.
[[nodiscard]] Result<FetchedManifest> offline_fallback(const Updater& updater,
                                                       std::uint64_t last_seq,
                                                       const std::string& failure);

}  // namespace brivane::update
