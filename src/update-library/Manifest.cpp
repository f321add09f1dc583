/*
 * Turns the bytes of a signed manifest into a checked `Manifest`, or into the `UpdateError` that
 * says why not. Both `verify_manifest` overloads put the document into a shared `Texts` and hand
 * it to `verify_document`, which checks size and signature before any JSON is read. The constant
 * record tables then drive the reader, and their callbacks fill a `Reading` whose texts are views
 * into that `Texts`, so the manifest takes ownership of it before reading starts. Rules on values
 * come last: the manifest's own members, the first bad release, the app id, the clock and finally
 * the sequence number.
 */
#include "update-library/Manifest.hpp"

#include <array>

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
// Added to `now`, so it is in the same unit as `now` and `issued`. A manifest issued exactly this
// far ahead still passes.
constexpr std::uint64_t kMaxIssuedAhead = 86'400;

// The characters each text rule allows, one bit a rule, looked up a byte at a time: the checks
// run over every text of every release.
enum CharClass : std::uint8_t { kIdentifierChar = 1, kFileNameChar = 2, kHexChar = 4 };

// Built at compile time. Rules are OR-ed together, so ranges may overlap: 'a' ends as 1|2|4 = 7,
// 'g' as 3, 'A' as 6 and '.' as 2. Bytes not named here, including those above 127, stay 0 and
// fail every rule.
constexpr std::array<std::uint8_t, 256> kCharClasses = [] {
    std::array<std::uint8_t, 256> classes{};
    auto add = [&](unsigned char first, unsigned char last, std::uint8_t rules) {
        // The counter is wider than a byte, so the loop would end even for a `last` of 255, where
        // an `unsigned char` would wrap to 0.
        for (unsigned c = first; c <= last; ++c)
            classes[c] |= rules;
    };
    add('a', 'z', kIdentifierChar | kFileNameChar);
    add('0', '9', kIdentifierChar | kFileNameChar | kHexChar);
    add('-', '-', kIdentifierChar | kFileNameChar);
    add('A', 'Z', kFileNameChar);
    add('+', '+', kFileNameChar);
    add('.', '.', kFileNameChar);
    add('_', '_', kFileNameChar);
    add('a', 'f', kHexChar);
    add('A', 'F', kHexChar);
    return classes;
}();

// Whether every byte of `text` is of class `rule`.
bool all_of_class(std::string_view text, std::uint8_t rule) {
    // The rule's bit survives only if every byte has it: for "a.b" and `kIdentifierChar`, 'a'
    // gives 1 & 3 = 1, then '.' gives 1 & 2 = 0. Empty text passes, so callers must test the
    // length themselves. `rule` must be a single bit, since with two the result would be true if
    // either one survived.
    std::uint8_t all = rule;
    for (char c : text)
        all &= kCharClasses[static_cast<unsigned char>(c)];
    return all != 0;
}

// The match is exact and case-sensitive, so "Linux" is not "linux".
bool one_of(std::string_view text, std::initializer_list<std::string_view> allowed) {
    for (auto candidate : allowed)
        if (text == candidate) return true;
    return false;
}

UpdateError invalid(std::string text) {
    return UpdateError::InvalidManifest{std::move(text)};
}

UpdateError signature_error(std::string text) {
    return UpdateError::Signature{std::move(text)};
}

// Returns the first failure, or nothing when the artifact passes.
std::optional<UpdateError> check_artifact(const Artifact& artifact) {
    if (!is_safe_file_name(artifact.file)) return invalid("unsafe file name " + artifact.file);
    if (!one_of(artifact.os, {"macos", "windows", "linux"})) return invalid("bad os");
    if (!one_of(artifact.arch, {"x86_64", "aarch64", "universal"})) return invalid("bad arch");
    if (!one_of(artifact.kind, {"pkg", "zip", "deb"})) return invalid("bad kind");
    if (artifact.size < 1 || artifact.size > kMaxArtifactSize) return invalid("bad size");
    // SHA-256 is 32 bytes, hence 64 hex digits, in either case.
    if (artifact.sha256.size() != 64 || !all_of_class(artifact.sha256, kHexChar))
        return invalid("bad sha256");
    return std::nullopt;
}

// Optional members are checked only when present, and an empty list of channels or artifacts
// passes here.
std::optional<UpdateError> check_release(const Release& release) {
    if (!parse_version(release.version)) return invalid("bad version " + release.version);
    if (release.staged_percent < 1 || release.staged_percent > 100)
        return invalid("staged_percent out of range");
    if (release.min_from && !parse_version(*release.min_from)) return invalid("bad min_from");
    // A withdrawn release need not name a successor; a version is demanded only of one that is
    // named.
    if (release.withdrawn && release.withdrawn->supersede_with &&
        !parse_version(*release.withdrawn->supersede_with))
        return invalid("bad supersede_with");
    for (const auto& channel : release.channels)
        if (!is_identifier(channel)) return invalid("bad channel");
    for (const auto& artifact : release.artifacts)
        if (auto error = check_artifact(artifact)) return error;
    return std::nullopt;
}

// Views into the document or its decoded strings, which the manifest keeps.
Status read_text(JsonReader& reader, ManifestText& out) {
    // `out` is written only after a successful read, so a failure leaves its old value.
    std::string_view text;
    auto status = reader.read(text);
    if (status) out.borrow(text);
    return status;
}

Status read_text(JsonReader& reader, std::optional<ManifestText>& out) {
    std::optional<std::string_view> text;
    auto status = reader.read(text);
    // A successful read that yields no text clears `out` rather than keeping what it held.
    if (status) out = text ? std::optional(ManifestText::borrowed(*text)) : std::nullopt;
    return status;
}

// The callbacks capture nothing and write to the object they are given, so one constant table
// serves every artifact.
const Record<Artifact, 6> kArtifact{
    "Artifact",
    {{
        {"os", true, [](JsonReader& r, Artifact& a) { return read_text(r, a.os); }},
        {"arch", true, [](JsonReader& r, Artifact& a) { return read_text(r, a.arch); }},
        {"kind", true, [](JsonReader& r, Artifact& a) { return read_text(r, a.kind); }},
        {"file", true, [](JsonReader& r, Artifact& a) { return read_text(r, a.file); }},
        {"size", true, [](JsonReader& r, Artifact& a) { return r.read(a.size); }},
        {"sha256", true, [](JsonReader& r, Artifact& a) { return read_text(r, a.sha256); }},
    }},
    6,
};

const Record<Withdrawn, 2> kWithdrawn{
    "Withdrawn",
    {{
        {"reason", true, [](JsonReader& r, Withdrawn& w) { return read_text(r, w.reason); }},
        {"supersede_with", false,
         [](JsonReader& r, Withdrawn& w) { return read_text(r, w.supersede_with); }},
    }},
    1,
};

// `read_text` is overloaded, so its bare name could not be deduced as the element reader of a
// list; this name has one meaning.
Status read_channel(JsonReader& reader, ManifestText& out) {
    return read_text(reader, out);
}

Status read_artifact(JsonReader& reader, Artifact& out) {
    return reader.read_record(kArtifact, out);
}

const Record<Release, 9> kRelease{
    "Release",
    {{
        {"version", true, [](JsonReader& r, Release& v) { return read_text(r, v.version); }},
        {"published", true, [](JsonReader& r, Release& v) { return r.read(v.published); }},
        {"channels", true,
         [](JsonReader& r, Release& v) { return r.read_list(v.channels, read_channel); }},
        {"notes", false, [](JsonReader& r, Release& v) { return read_text(r, v.notes); }},
        {"notes_url", false, [](JsonReader& r, Release& v) { return read_text(r, v.notes_url); }},
        {"staged_percent", false,
         [](JsonReader& r, Release& v) { return r.read(v.staged_percent); }},
        {"min_from", false, [](JsonReader& r, Release& v) { return read_text(r, v.min_from); }},
        {"withdrawn", false,
         [](JsonReader& r, Release& v) { return r.read_record(kWithdrawn, v.withdrawn); }},
        {"artifacts", true,
         [](JsonReader& r, Release& v) { return r.read_list(v.artifacts, read_artifact); }},
    }},
    9,
};

// The manifest as it is read. Each release is checked as soon as it has been read, while it is
// still in the processor's cache; the first failure waits until the whole document has been
// read and the manifest's own members checked, so failures come in their usual order.
struct Reading {
    Manifest manifest;
    // Not owned: it points into the `Texts` that `manifest` holds, so it must not be used after
    // that is gone.
    std::pmr::memory_resource* lists = nullptr;
    std::optional<UpdateError> first_bad_release;
};

// The releases' lists go to the manifest's own storage, which `reading.lists` is.
Status read_releases(JsonReader& reader, Reading& reading) {
    return reader.read_list(
        reading.manifest.releases,
        [&reading](JsonReader& r, Release& release) {
            // A release that could not be read is not checked. One that was read but breaks a rule
            // still returns success, so reading goes on and a later syntax fault is reported
            // instead of it. If the second and fifth releases are both bad, the second's error is
            // kept and the fifth is not checked.
            auto status = r.read_record(kRelease, release);
            if (status && !reading.first_bad_release)
                reading.first_bad_release = check_release(release);
            return status;
        },
        reading.lists);
}

// The target is `Reading`, not `Manifest`, so that `read_releases` can reach the list storage and
// the slot for the first failure.
const Record<Reading, 6> kManifest{
    "Manifest",
    {{
        {"schema", true, [](JsonReader& r, Reading& m) { return r.read(m.manifest.schema); }},
        {"app", true, [](JsonReader& r, Reading& m) { return r.read(m.manifest.app); }},
        {"seq", true, [](JsonReader& r, Reading& m) { return r.read(m.manifest.seq); }},
        {"issued", true, [](JsonReader& r, Reading& m) { return r.read(m.manifest.issued); }},
        {"expires", true, [](JsonReader& r, Reading& m) { return r.read(m.manifest.expires); }},
        {"releases", true, read_releases},
    }},
    6,
};

// The key loop: the first key that verifies wins; otherwise the last key's failure stands.
std::optional<UpdateError> check_signature(std::string_view manifest_bytes,
                                           std::string_view signature_text,
                                           const std::vector<std::string>& trusted_keys) {
    // An empty result means the signature was accepted; a value is the reason for refusal.
    auto signature = minisign::parse_signature(signature_text);
    if (!signature)
        return signature_error("unreadable signature: " + std::string(signature.error()));
    // Without this test the loop would not run and the error would carry an empty text.
    if (trusted_keys.empty()) return signature_error("no trusted keys configured");

    minisign::Message message(manifest_bytes);
    std::string failure;
    for (std::size_t index = 0; index < trusted_keys.size(); ++index) {
        auto key = minisign::decode_public_key(trusted_keys[index]);
        // An undecodable key is skipped, so it can't block a good one after it. Keys are numbered
        // from 0 in the message: the second is #1.
        if (!key) {
            failure = "bad trusted key #" + std::to_string(index) + ": " + std::string(key.error());
            continue;
        }
        // `verify` returns the reason for a refusal, so an empty result is the success case.
        auto refused = minisign::verify(*key, *signature, message);
        if (!refused) return std::nullopt;
        failure = std::string(*refused);
    }
    return signature_error(std::move(failure));
}

}  // namespace

Manifest& Manifest::operator=(const Manifest& other) {
    // The copy is completed before anything here changes, so if copying throws, this manifest
    // keeps its old content.
    if (this != &other) *this = Manifest(other);
    return *this;
}

Manifest& Manifest::operator=(Manifest&& other) noexcept {
    if (this == &other) return *this;
    schema = other.schema;
    app = std::move(other.app);
    seq = other.seq;
    issued = other.issued;
    expires = other.expires;
    // Must precede the assignment of `texts`: the old releases hold views and lists in storage
    // that the old `texts` may be the last to own.
    releases = std::move(other.releases);
    texts = std::move(other.texts);
    return *this;
}

// One to 48 lower-case letters, digits or hyphens.
bool is_identifier(std::string_view text) {
    return !text.empty() && text.size() <= 48 && all_of_class(text, kIdentifierChar);
}

// Slash and backslash are not in the class, so a name can't contain a path separator, and the test
// of the first character rejects "." and "..". "app-1.2.pkg" passes. The emptiness test has to
// come before `front()`, which is undefined on empty text.
bool is_safe_file_name(std::string_view text) {
    return !text.empty() && text.size() <= 128 && text.front() != '.' &&
           all_of_class(text, kFileNameChar);
}

namespace {

// Checks and reads the document in `texts`, the manifest's own from here on.
Result<Manifest> verify_document(std::shared_ptr<Manifest::Texts> texts,
                                 std::string_view signature_text,
                                 const std::vector<std::string>& trusted_keys,
                                 std::string_view app_id, std::uint64_t last_seq,
                                 std::uint64_t now) {
    const std::string_view manifest_bytes = texts->document;
    // The overload that takes over a string does not test the size itself, so this is its only
    // limit.
    if (manifest_bytes.size() > kMaxManifestSize)
        return tl::unexpected(invalid("manifest too large"));
    if (auto refused = check_signature(manifest_bytes, signature_text, trusted_keys))
        return tl::unexpected(std::move(*refused));

    // Only signed bytes get this far.
    json::JsonReader reader(texts->document, texts->decoded);
    Reading decoded;
    // Must come before the next line, which leaves `texts` null. Moving the shared pointer does
    // not move the `Texts` itself, so this address, `manifest_bytes` and the references given to
    // the reader stay valid.
    decoded.lists = &texts->lists;
    decoded.manifest.texts = std::move(texts);
    auto status = reader.read_record(kManifest, decoded);
    // Runs only after the record was read, so an earlier failure is not replaced by one from here.
    if (status) status = reader.finish();
    if (!status) return tl::unexpected(invalid(reader.describe(status.error())));
    Manifest& manifest = decoded.manifest;

    if (manifest.schema != 1)
        return tl::unexpected(invalid("unsupported schema " + std::to_string(manifest.schema)));
    if (!is_identifier(manifest.app)) return tl::unexpected(invalid("bad app id"));
    if (manifest.issued >= manifest.expires)
        return tl::unexpected(invalid("expires before issued"));
    if (decoded.first_bad_release) return tl::unexpected(std::move(*decoded.first_bad_release));
    if (manifest.app != app_id)
        return tl::unexpected(
            invalid("manifest is for " + manifest.app + ", not " + std::string(app_id)));
    // The moment of expiry already counts as expired: with `now` at 1000, an `expires` of 1000 is
    // refused. In the next test an `issued` of 87400 passes and 87401 does not.
    if (now >= manifest.expires) return tl::unexpected(UpdateError::Expired{});
    // Unsigned throughout; a clock near the end of time must not wrap.
    if (now <= UINT64_MAX - kMaxIssuedAhead && manifest.issued > now + kMaxIssuedAhead)
        return tl::unexpected(invalid("issued in the future (check the system clock)"));
    // An equal number is accepted, so the manifest last seen can be verified again: with
    // `last_seq` 7, 7 passes and 6 is a rollback.
    if (manifest.seq < last_seq)
        return tl::unexpected(UpdateError::Rollback{last_seq, manifest.seq});
    // `manifest` is a reference into `decoded`, so without the explicit move it would be copied.
    return std::move(manifest);
}

}  // namespace

Result<Manifest> verify_manifest(std::string_view manifest_bytes, std::string_view signature_text,
                                 const std::vector<std::string>& trusted_keys,
                                 std::string_view app_id, std::uint64_t last_seq,
                                 std::uint64_t now) {
    // Nothing is copied of a document too large to be read.
    if (manifest_bytes.size() > kMaxManifestSize)
        return tl::unexpected(invalid("manifest too large"));
    auto texts = std::make_shared<Manifest::Texts>();
    // The copy frees the result from the caller's buffer, which may go away after the call.
    texts->document.assign(manifest_bytes);
    return verify_document(std::move(texts), signature_text, trusted_keys, app_id, last_seq, now);
}

Result<Manifest> verify_manifest(std::string&& manifest_bytes, std::string_view signature_text,
                                 const std::vector<std::string>& trusted_keys,
                                 std::string_view app_id, std::uint64_t last_seq,
                                 std::uint64_t now) {
    auto texts = std::make_shared<Manifest::Texts>();
    // Takes over the caller's string instead of copying it; the argument is given up even when
    // verification then fails.
    texts->document = std::move(manifest_bytes);
    return verify_document(std::move(texts), signature_text, trusted_keys, app_id, last_seq, now);
}

}  // namespace brivane::update
