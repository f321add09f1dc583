#include "update-library/Manifest.hpp"

#include <algorithm>

#include "update-library/JsonReader.hpp"
#include "update-library/Minisign.hpp"
#include "update-library/Version.hpp"

namespace brivane::update {

namespace {

using json::Field;
using json::JsonReader;
using json::Record;
using json::Status;

constexpr std::uint64_t kMaxArtifactSize = 2'147'483'648;  // 2^31
constexpr std::uint64_t kMaxIssuedAhead = 86'400;

bool is_lower_or_digit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool one_of(std::string_view text, std::initializer_list<std::string_view> allowed) {
    for (auto candidate : allowed)
        if (text == candidate) return true;
    return false;
}

const Record<Artifact, 6> kArtifact{
    "Artifact",
    {{
        {"os", true, [](JsonReader& r, Artifact& a) { return r.read(a.os); }},
        {"arch", true, [](JsonReader& r, Artifact& a) { return r.read(a.arch); }},
        {"kind", true, [](JsonReader& r, Artifact& a) { return r.read(a.kind); }},
        {"file", true, [](JsonReader& r, Artifact& a) { return r.read(a.file); }},
        {"size", true, [](JsonReader& r, Artifact& a) { return r.read(a.size); }},
        {"sha256", true, [](JsonReader& r, Artifact& a) { return r.read(a.sha256); }},
    }},
    6,
};

const Record<Withdrawn, 2> kWithdrawn{
    "Withdrawn",
    {{
        {"reason", true, [](JsonReader& r, Withdrawn& w) { return r.read(w.reason); }},
        {"supersede_with", false,
         [](JsonReader& r, Withdrawn& w) { return r.read(w.supersede_with); }},
    }},
    1,
};

Status read_string(JsonReader& reader, std::string& out) {
    return reader.read(out);
}

Status read_artifact(JsonReader& reader, Artifact& out) {
    return reader.read_record(kArtifact, out);
}

const Record<Release, 9> kRelease{
    "Release",
    {{
        {"version", true, [](JsonReader& r, Release& v) { return r.read(v.version); }},
        {"published", true, [](JsonReader& r, Release& v) { return r.read(v.published); }},
        {"channels", true,
         [](JsonReader& r, Release& v) { return r.read_list(v.channels, read_string); }},
        {"notes", false, [](JsonReader& r, Release& v) { return r.read(v.notes); }},
        {"notes_url", false, [](JsonReader& r, Release& v) { return r.read(v.notes_url); }},
        {"staged_percent", false,
         [](JsonReader& r, Release& v) { return r.read(v.staged_percent); }},
        {"min_from", false, [](JsonReader& r, Release& v) { return r.read(v.min_from); }},
        {"withdrawn", false,
         [](JsonReader& r, Release& v) { return r.read_record(kWithdrawn, v.withdrawn); }},
        {"artifacts", true,
         [](JsonReader& r, Release& v) { return r.read_list(v.artifacts, read_artifact); }},
    }},
    9,
};

Status read_release(JsonReader& reader, Release& out) {
    return reader.read_record(kRelease, out);
}

const Record<Manifest, 6> kManifest{
    "Manifest",
    {{
        {"schema", true, [](JsonReader& r, Manifest& m) { return r.read(m.schema); }},
        {"app", true, [](JsonReader& r, Manifest& m) { return r.read(m.app); }},
        {"seq", true, [](JsonReader& r, Manifest& m) { return r.read(m.seq); }},
        {"issued", true, [](JsonReader& r, Manifest& m) { return r.read(m.issued); }},
        {"expires", true, [](JsonReader& r, Manifest& m) { return r.read(m.expires); }},
        {"releases", true,
         [](JsonReader& r, Manifest& m) { return r.read_list(m.releases, read_release); }},
    }},
    6,
};

UpdateError invalid(std::string text) {
    return UpdateError::InvalidManifest{std::move(text)};
}

UpdateError signature_error(std::string text) {
    return UpdateError::Signature{std::move(text)};
}

std::optional<UpdateError> check_artifact(const Artifact& artifact) {
    if (!is_safe_file_name(artifact.file)) return invalid("unsafe file name " + artifact.file);
    if (!one_of(artifact.os, {"macos", "windows", "linux"})) return invalid("bad os");
    if (!one_of(artifact.arch, {"x86_64", "aarch64", "universal"})) return invalid("bad arch");
    if (!one_of(artifact.kind, {"pkg", "zip", "deb"})) return invalid("bad kind");
    if (artifact.size < 1 || artifact.size > kMaxArtifactSize) return invalid("bad size");
    if (artifact.sha256.size() != 64 ||
        !std::all_of(artifact.sha256.begin(), artifact.sha256.end(), is_hex))
        return invalid("bad sha256");
    return std::nullopt;
}

std::optional<UpdateError> check_release(const Release& release) {
    if (!parse_version(release.version)) return invalid("bad version " + release.version);
    if (release.staged_percent < 1 || release.staged_percent > 100)
        return invalid("staged_percent out of range");
    if (release.min_from && !parse_version(*release.min_from)) return invalid("bad min_from");
    if (release.withdrawn && release.withdrawn->supersede_with &&
        !parse_version(*release.withdrawn->supersede_with))
        return invalid("bad supersede_with");
    for (const auto& channel : release.channels)
        if (!is_identifier(channel)) return invalid("bad channel");
    for (const auto& artifact : release.artifacts)
        if (auto error = check_artifact(artifact)) return error;
    return std::nullopt;
}

// The key loop: the first key that verifies wins; otherwise the last key's failure stands.
std::optional<UpdateError> check_signature(std::string_view manifest_bytes,
                                           std::string_view signature_text,
                                           const std::vector<std::string>& trusted_keys) {
    auto signature = minisign::parse_signature(signature_text);
    if (!signature)
        return signature_error("unreadable signature: " + std::string(signature.error()));
    if (trusted_keys.empty()) return signature_error("no trusted keys configured");

    minisign::Message message(manifest_bytes);
    std::string failure;
    for (std::size_t index = 0; index < trusted_keys.size(); ++index) {
        auto key = minisign::decode_public_key(trusted_keys[index]);
        if (!key) {
            failure = "bad trusted key #" + std::to_string(index) + ": " + std::string(key.error());
            continue;
        }
        auto refused = minisign::verify(*key, *signature, message);
        if (!refused) return std::nullopt;
        failure = std::string(*refused);
    }
    return signature_error(std::move(failure));
}

}  // namespace

bool is_identifier(std::string_view text) {
    if (text.empty() || text.size() > 48) return false;
    for (char c : text)
        if (!is_lower_or_digit(c) && c != '-') return false;
    return true;
}

bool is_safe_file_name(std::string_view text) {
    if (text.empty() || text.size() > 128 || text.front() == '.') return false;
    for (char c : text) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                             (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == '_';
        if (!allowed) return false;
    }
    return true;
}

Result<Manifest> verify_manifest(std::string_view manifest_bytes, std::string_view signature_text,
                                 const std::vector<std::string>& trusted_keys,
                                 std::string_view app_id, std::uint64_t last_seq,
                                 std::uint64_t now) {
    if (manifest_bytes.size() > kMaxManifestSize)
        return tl::unexpected(invalid("manifest too large"));
    if (auto refused = check_signature(manifest_bytes, signature_text, trusted_keys))
        return tl::unexpected(std::move(*refused));

    // Only signed bytes get this far.
    auto decoded = json::decode(manifest_bytes, kManifest);
    if (!decoded) return tl::unexpected(invalid(std::move(decoded.error())));
    Manifest& manifest = *decoded;

    if (manifest.schema != 1)
        return tl::unexpected(invalid("unsupported schema " + std::to_string(manifest.schema)));
    if (!is_identifier(manifest.app)) return tl::unexpected(invalid("bad app id"));
    if (manifest.issued >= manifest.expires)
        return tl::unexpected(invalid("expires before issued"));
    for (const auto& release : manifest.releases)
        if (auto error = check_release(release)) return tl::unexpected(std::move(*error));
    if (manifest.app != app_id)
        return tl::unexpected(
            invalid("manifest is for " + manifest.app + ", not " + std::string(app_id)));
    if (now >= manifest.expires) return tl::unexpected(UpdateError::Expired{});
    // Unsigned throughout; a clock near the end of time must not wrap.
    if (now <= UINT64_MAX - kMaxIssuedAhead && manifest.issued > now + kMaxIssuedAhead)
        return tl::unexpected(invalid("issued in the future (check the system clock)"));
    if (manifest.seq < last_seq)
        return tl::unexpected(UpdateError::Rollback{last_seq, manifest.seq});
    return std::move(manifest);
}

}  // namespace brivane::update
