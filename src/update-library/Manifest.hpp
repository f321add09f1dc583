// The signed release manifest: its records, the text rules other parts reuse, and
// verify_manifest, which alone turns raw bytes and a signature into a trusted Manifest.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update-library/ManifestText.hpp"
#include "update-library/UpdateError.hpp"

namespace brivane::update {

// The records' texts are views into what the manifest they were read from keeps (see
// ManifestText), and its releases' lists lie in storage it keeps: a release read from a
// manifest is used while that manifest, or a copy of it, lives. Records put together by hand
// hold their own texts and lists.
struct Artifact {
    ManifestText os;
    ManifestText arch;
    ManifestText kind;
    ManifestText file;
    std::uint64_t size = 0;
    ManifestText sha256;

    bool operator==(const Artifact&) const = default;
};

struct Withdrawn {
    ManifestText reason;
    std::optional<ManifestText> supersede_with;

    bool operator==(const Withdrawn&) const = default;
};

struct Release {
    ManifestText version;
    std::uint64_t published = 0;
    std::pmr::vector<ManifestText> channels;
    ManifestText notes;
    std::optional<ManifestText> notes_url;
    std::uint8_t staged_percent = 100;
    std::optional<ManifestText> min_from;
    std::optional<Withdrawn> withdrawn;
    std::pmr::vector<Artifact> artifacts;

    Release() = default;
    // The lists in `lists`, which outlives the release (a manifest's own, see below).
    explicit Release(std::pmr::memory_resource* lists) : channels(lists), artifacts(lists) {}

    bool operator==(const Release&) const = default;
};

struct Manifest {
    // What the releases point into: the document as verified, the strings decoded from its
    // escapes, and the storage of the releases' lists.
    struct Texts {
        std::string document;
        std::string decoded;
        std::pmr::monotonic_buffer_resource lists;
    };

    std::uint32_t schema = 0;
    std::string app;
    std::uint64_t seq = 0;
    std::uint64_t issued = 0;
    std::uint64_t expires = 0;
    // Before the releases, which go first: their lists lie in it. Shared by copies, whose own
    // lists are apart; none for a manifest put together by hand.
    std::shared_ptr<Texts> texts;
    std::vector<Release> releases;

    Manifest() = default;
    Manifest(const Manifest&) = default;
    Manifest(Manifest&&) = default;
    // The releases are replaced before the texts that their lists may lie in.
    Manifest& operator=(const Manifest& other);
    Manifest& operator=(Manifest&& other) noexcept;
    ~Manifest() = default;

    // The records, wherever they are kept.
    bool operator==(const Manifest& other) const {
        return schema == other.schema && app == other.app && seq == other.seq &&
               issued == other.issued && expires == other.expires && releases == other.releases;
    }
};

// A release's channels against a plain list of names, element by element.
template <class Name>
bool operator==(const std::pmr::vector<ManifestText>& channels, const std::vector<Name>& names) {
    return std::equal(channels.begin(), channels.end(), names.begin(), names.end());
}

inline constexpr std::size_t kMaxManifestSize = 1'048'576;

// 1 to 48 bytes of a-z, 0-9 and "-".
bool is_identifier(std::string_view text);

// 1 to 128 bytes of A-Z, a-z, 0-9, "+", "-", "." and "_", not beginning with ".".
bool is_safe_file_name(std::string_view text);

// Checks the signature of `manifest_bytes` against `trusted_keys`, then reads and validates
// the document for `app_id` at time `now` (seconds since 1970), refusing a sequence number
// below `last_seq`. Fails with UpdateError::Signature, InvalidManifest, Expired or Rollback;
// nothing of a failing document is returned.
// The manifest keeps a copy of the bytes, into which its texts point.
[[nodiscard]] Result<Manifest> verify_manifest(std::string_view manifest_bytes,
                                               std::string_view signature_text,
                                               const std::vector<std::string>& trusted_keys,
                                               std::string_view app_id, std::uint64_t last_seq,
                                               std::uint64_t now);
// The same with the bytes handed over: the manifest keeps them as they are, uncopied, and
// gives them back in manifest.texts->document.
[[nodiscard]] Result<Manifest> verify_manifest(std::string&& manifest_bytes,
                                               std::string_view signature_text,
                                               const std::vector<std::string>& trusted_keys,
                                               std::string_view app_id, std::uint64_t last_seq,
                                               std::uint64_t now);

}  // namespace brivane::update
