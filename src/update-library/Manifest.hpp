// The signed release manifest: its records, the text rules other parts reuse, and
// verify_manifest, which alone turns raw bytes and a signature into a trusted Manifest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update-library/UpdateError.hpp"

namespace brivane::update {

struct Artifact {
    std::string os;
    std::string arch;
    std::string kind;
    std::string file;
    std::uint64_t size = 0;
    std::string sha256;

    bool operator==(const Artifact&) const = default;
};

struct Withdrawn {
    std::string reason;
    std::optional<std::string> supersede_with;

    bool operator==(const Withdrawn&) const = default;
};

struct Release {
    std::string version;
    std::uint64_t published = 0;
    std::vector<std::string> channels;
    std::string notes;
    std::optional<std::string> notes_url;
    std::uint8_t staged_percent = 100;
    std::optional<std::string> min_from;
    std::optional<Withdrawn> withdrawn;
    std::vector<Artifact> artifacts;

    bool operator==(const Release&) const = default;
};

struct Manifest {
    std::uint32_t schema = 0;
    std::string app;
    std::uint64_t seq = 0;
    std::uint64_t issued = 0;
    std::uint64_t expires = 0;
    std::vector<Release> releases;

    bool operator==(const Manifest&) const = default;
};

inline constexpr std::size_t kMaxManifestSize = 1'048'576;

// 1 to 48 bytes of a-z, 0-9 and "-".
bool is_identifier(std::string_view text);

// 1 to 128 bytes of A-Z, a-z, 0-9, "+", "-", "." and "_", not beginning with ".".
bool is_safe_file_name(std::string_view text);

// Checks the signature of `manifest_bytes` against `trusted_keys`, then reads and validates
// the document for `app_id` at time `now` (seconds since 1970), refusing a sequence number
// below `last_seq`. Fails with UpdateError::Signature, InvalidManifest, Expired or Rollback;
// nothing of a failing document is returned.
[[nodiscard]] Result<Manifest> verify_manifest(std::string_view manifest_bytes,
                                               std::string_view signature_text,
                                               const std::vector<std::string>& trusted_keys,
                                               std::string_view app_id, std::uint64_t last_seq,
                                               std::uint64_t now);

}  // namespace brivane::update
