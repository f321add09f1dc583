// minisign signature files and public keys, and their verification with Ed25519 over a
// BLAKE2b-512 prehash. Verification is libsodium's, as in minisign itself, so that exactly what
// minisign accepts is accepted (canonical signatures only, no small-order keys). Failures are
// minisign's own texts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace brivane::update::minisign {

inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view kDifferentKey =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kLegacyAlgorithm = "Unexpected signature algorithm";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";

using KeyId = std::array<std::uint8_t, 8>;

struct SignatureFile {
    std::array<std::uint8_t, 2> algorithm{};
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string signed_comment;  // what the global signature covers: signature, then comment
    std::array<std::uint8_t, 64> global_signature{};

    std::string_view trusted_comment() const {
        return std::string_view(signed_comment).substr(sizeof signature);
    }
};

struct PublicKey {
    std::array<std::uint8_t, 2> algorithm{};
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

// Reads the first four lines of a ".minisig" text; kInvalidEncoding when they are not a
// signature, kUnsupportedAlgorithm for an unknown algorithm.
[[nodiscard]] tl::expected<SignatureFile, std::string_view> parse_signature(std::string_view text);

// Decodes a public-key text: a minisign key file (its second line) or the bare base64 line,
// white space around it ignored. The failure is that of decoding the whole text.
[[nodiscard]] tl::expected<PublicKey, std::string_view> decode_public_key(std::string_view text);

// Precomputes what every key needs of the signed bytes.
class Message {
  public:
    explicit Message(std::string_view bytes) : bytes_(bytes) {}
    const std::array<std::uint8_t, 64>& blake2b512();  // computed once, in one pass; never fails

  private:
    std::string_view bytes_;
    std::optional<std::array<std::uint8_t, 64>> digest_;
};

// Checks the signature of `message` with `key`; the failure text when it does not verify.
// Only prehashed ("ED") signatures are accepted.
[[nodiscard]] std::optional<std::string_view> verify(const PublicKey& key,
                                                     const SignatureFile& signature,
                                                     Message& message);

// Strict standard base64 with padding; nothing on any other character or non-zero spare bits.
[[nodiscard]] std::optional<std::string> decode_base64(std::string_view text);

// The same into `out`; false unless `text` decodes to exactly `size` bytes.
bool decode_base64(std::string_view text, std::uint8_t* out, std::size_t size);

}  // namespace brivane::update::minisign
