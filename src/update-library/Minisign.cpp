/*
 * Parses minisign signature and key texts and checks signatures over a BLAKE2b-512 digest of the
 * message. parse_signature and decode_public_key split a text into lines and unpack fixed-size
 * base64 records; verify takes both results together with a Message, which keeps its digest for
 * further keys. Parsing proves nothing: the fields of a SignatureFile, its trusted comment
 * included, count only once verify has returned an empty optional.
 */
#include "update-library/Minisign.hpp"

#include <sodium.h>

#include <cstring>

#include "update-library/Text.hpp"

namespace brivane::update::minisign {

namespace {

constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

// The first few lines of a text. Lines end with a line feed, optionally preceded by a carriage
// return that is not part of the line. A final line feed does not start another line.
template <std::size_t N>
struct Lines {
    std::array<std::string_view, N> line{};
    std::size_t count = 0;

    // Stops after N lines and ignores the rest. "a\r\nb" gives "a" and "b", and "a\n" gives one
    // line; a carriage return at the very end, with no line feed after it, stays in the line.
    explicit Lines(std::string_view text) {
        while (!text.empty() && count < N) {
            const auto end = text.find('\n');
            auto next = text.substr(0, end);
            if (end != std::string_view::npos && !next.empty() && next.back() == '\r')
                next.remove_suffix(1);
            line[count++] = next;
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        }
    }
};

template <std::size_t N>
bool decode_exact(std::string_view text, std::array<std::uint8_t, N>& out) {
    return decode_base64(text, out.data(), N);
}

// Both "Ed" and "ED" pass here, so that verify can refuse the first with a text of its own.
bool known_algorithm(const std::array<std::uint8_t, 2>& algorithm) {
    return algorithm[0] == 'E' && (algorithm[1] == 'd' || algorithm[1] == 'D');
}

tl::expected<PublicKey, std::string_view> decode_key_line(std::string_view line) {
    std::array<std::uint8_t, 42> raw{};
    if (!decode_exact(line, raw)) return tl::unexpected(kInvalidEncoding);
    // The 42 bytes are 2 of algorithm, 8 of key id and 32 of key, which makes 56 base64 characters
    // without padding.
    PublicKey key;
    std::memcpy(key.algorithm.data(), raw.data(), 2);
    std::memcpy(key.key_id.data(), raw.data() + 2, 8);
    std::memcpy(key.key.data(), raw.data() + 10, 32);
    if (!known_algorithm(key.algorithm)) return tl::unexpected(kUnsupportedAlgorithm);
    return key;
}

// libsodium picks its implementations once per process; a failure there fails every check.
bool sodium_ready() {
    // sodium_init gives 1 when the library was already initialised, so anything not negative is
    // success.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool ed25519_verify(const std::array<std::uint8_t, 32>& public_key,
                    const std::array<std::uint8_t, 64>& signature, const void* message,
                    std::size_t size) {
    return sodium_ready() &&
           crypto_sign_verify_detached(signature.data(), static_cast<const unsigned char*>(message),
                                       size, public_key.data()) == 0;
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::size_t padding_of(std::string_view text) {
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') ++padding;
    // This also counts an "=" followed by another character. In "ab=c" the padding comes out as 1,
    // the "=" then falls among the digits, and decode_base64 refuses it.
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
    return padding;
}

}  // namespace

bool decode_base64(std::string_view text, std::uint8_t* out, std::size_t size) {
    if (text.size() % 4 != 0) return false;
    const std::size_t padding = padding_of(text);
    // Checked before anything is written, so `out` is never overrun. A later refusal can still
    // leave some decoded bytes in it.
    if (text.size() / 4 * 3 - padding != size) return false;
    std::uint32_t accumulator = 0;
    const std::size_t digits = text.size() - padding;
    for (std::size_t i = 0; i < digits; ++i) {
        const int value = base64_value(text[i]);
        if (value < 0) return false;
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        if (i % 4 == 3) {
            *out++ = static_cast<std::uint8_t>(accumulator >> 16);
            *out++ = static_cast<std::uint8_t>(accumulator >> 8);
            *out++ = static_cast<std::uint8_t>(accumulator);
            accumulator = 0;
        }
    }
    // Two leftover digits carry 12 bits for one byte, three carry 18 for two, so 4 or 2 bits are
    // spare. They must be zero, which leaves each byte string a single spelling. "TQ==" gives 19 *
    // 64 + 16 = 1232, whose low four bits are zero, and 1232 >> 4 is 77, "M"; "TR==" gives 1233
    // and is refused.
    if (padding == 2) {
        if (accumulator & 0x0f) return false;
        *out = static_cast<std::uint8_t>(accumulator >> 4);
    } else if (padding == 1) {
        if (accumulator & 0x03) return false;
        *out++ = static_cast<std::uint8_t>(accumulator >> 10);
        *out = static_cast<std::uint8_t>(accumulator >> 2);
    }
    return true;
}

std::optional<std::string> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    // The subtraction cannot wrap: a non-empty text has at least four characters, hence 3 bytes
    // less at most 2, and an empty one gives 0.
    std::string out(text.size() / 4 * 3 - padding_of(text), '\0');
    if (!decode_base64(text, reinterpret_cast<std::uint8_t*>(out.data()), out.size()))
        return std::nullopt;
    return out;
}

tl::expected<SignatureFile, std::string_view> parse_signature(std::string_view text) {
    const Lines<4> lines(text);
    SignatureFile file;
    std::array<std::uint8_t, 74> raw{};
    // The first line is not looked at. The second holds 74 bytes: 2 of algorithm, 8 of key id and
    // 64 of signature.
    if (lines.count < 4 || !decode_exact(lines.line[1], raw) ||
        lines.line[2].substr(0, kTrustedCommentPrefix.size()) != kTrustedCommentPrefix ||
        !decode_exact(lines.line[3], file.global_signature))
        return tl::unexpected(kInvalidEncoding);
    std::memcpy(file.algorithm.data(), raw.data(), 2);
    std::memcpy(file.key_id.data(), raw.data() + 2, 8);
    std::memcpy(file.signature.data(), raw.data() + 10, 64);
    const auto comment = lines.line[2].substr(kTrustedCommentPrefix.size());
    // The raw signature goes first because trusted_comment() cuts exactly that many bytes off the
    // front.
    file.signed_comment.reserve(file.signature.size() + comment.size());
    file.signed_comment.append(reinterpret_cast<const char*>(file.signature.data()),
                               file.signature.size());
    file.signed_comment.append(comment);
    // Tested last, so a text that is also malformed is reported as kInvalidEncoding.
    if (!known_algorithm(file.algorithm)) return tl::unexpected(kUnsupportedAlgorithm);
    return file;
}

tl::expected<PublicKey, std::string_view> decode_public_key(std::string_view text) {
    const auto trimmed = trim_white_space(text);
    const Lines<2> lines(trimmed);
    if (lines.count >= 2) {
        // A failure here is dropped and the whole text is tried instead. Its inner line feed is no
        // base64 digit, so a key file with a bad second line always ends in kInvalidEncoding.
        if (auto key = decode_key_line(lines.line[1])) return key;
    }
    return decode_key_line(trimmed);
}

// Hashes at the first call, so the bytes given to the constructor must still be alive then.
const std::array<std::uint8_t, 64>& Message::blake2b512() {
    if (!digest_) {
        sodium_ready();  // for the fastest implementation; the portable one is as correct
        // Unkeyed, 64-byte output: this cannot fail.
        std::array<std::uint8_t, 64> digest{};
        crypto_generichash_blake2b(digest.data(), digest.size(),
                                   reinterpret_cast<const unsigned char*>(bytes_.data()),
                                   bytes_.size(), nullptr, 0);
        digest_ = digest;
    }
    return *digest_;
}

std::optional<std::string_view> verify(const PublicKey& key, const SignatureFile& signature,
                                       Message& message) {
    // The cheap refusals come before the digest, so a key with another id costs no hashing.
    if (key.key_id != signature.key_id) return kDifferentKey;
    if (signature.algorithm[1] == 'd') return kLegacyAlgorithm;
    const auto& digest = message.blake2b512();
    // The first check covers the digest, the second the signature followed by the comment, which
    // ties the comment to this signature. Both must pass.
    if (!ed25519_verify(key.key, signature.signature, digest.data(), digest.size()) ||
        !ed25519_verify(key.key, signature.global_signature, signature.signed_comment.data(),
                        signature.signed_comment.size()))
        return kVerificationFailed;
    return std::nullopt;
}

}  // namespace brivane::update::minisign
