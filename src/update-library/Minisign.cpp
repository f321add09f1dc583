#include "update-library/Minisign.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "update-library/Text.hpp"

namespace brivane::update::minisign {

namespace {

constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

// Lines end with a line feed, optionally preceded by a carriage return that is not part of
// the line. A final line feed does not start another line.
std::vector<std::string_view> split_lines(std::string_view text, std::size_t wanted) {
    std::vector<std::string_view> lines;
    while (!text.empty() && lines.size() < wanted) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

template <std::size_t N>
bool decode_exact(std::string_view text, std::array<std::uint8_t, N>& out) {
    auto bytes = decode_base64(text);
    if (!bytes || bytes->size() != N) return false;
    std::memcpy(out.data(), bytes->data(), N);
    return true;
}

bool known_algorithm(const std::array<std::uint8_t, 2>& algorithm) {
    return algorithm[0] == 'E' && (algorithm[1] == 'd' || algorithm[1] == 'D');
}

tl::expected<PublicKey, std::string_view> decode_key_line(std::string_view line) {
    std::array<std::uint8_t, 42> raw{};
    if (!decode_exact(line, raw)) return tl::unexpected(kInvalidEncoding);
    PublicKey key;
    std::memcpy(key.algorithm.data(), raw.data(), 2);
    std::memcpy(key.key_id.data(), raw.data() + 2, 8);
    std::memcpy(key.key.data(), raw.data() + 10, 32);
    if (!known_algorithm(key.algorithm)) return tl::unexpected(kUnsupportedAlgorithm);
    return key;
}

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

bool ed25519_verify(const std::array<std::uint8_t, 32>& public_key,
                    const std::array<std::uint8_t, 64>& signature, const unsigned char* message,
                    std::size_t size) {
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), 32));
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    if (!context) throw std::bad_alloc();
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message, size) == 1;
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t accumulator = 0;
    const std::size_t digits = text.size() - padding;
    for (std::size_t i = 0; i < digits; ++i) {
        const int value = base64_value(text[i]);
        if (value < 0) return std::nullopt;
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        if (i % 4 == 3) {
            out.push_back(static_cast<char>(accumulator >> 16));
            out.push_back(static_cast<char>(accumulator >> 8));
            out.push_back(static_cast<char>(accumulator));
            accumulator = 0;
        }
    }
    if (padding == 2) {
        if (accumulator & 0x0f) return std::nullopt;
        out.push_back(static_cast<char>(accumulator >> 4));
    } else if (padding == 1) {
        if (accumulator & 0x03) return std::nullopt;
        out.push_back(static_cast<char>(accumulator >> 10));
        out.push_back(static_cast<char>(accumulator >> 2));
    }
    return out;
}

tl::expected<SignatureFile, std::string_view> parse_signature(std::string_view text) {
    const auto lines = split_lines(text, 4);
    SignatureFile file;
    std::array<std::uint8_t, 74> raw{};
    if (lines.size() < 4 || !decode_exact(lines[1], raw) ||
        lines[2].substr(0, kTrustedCommentPrefix.size()) != kTrustedCommentPrefix ||
        !decode_exact(lines[3], file.global_signature))
        return tl::unexpected(kInvalidEncoding);
    std::memcpy(file.algorithm.data(), raw.data(), 2);
    std::memcpy(file.key_id.data(), raw.data() + 2, 8);
    std::memcpy(file.signature.data(), raw.data() + 10, 64);
    file.trusted_comment = std::string(lines[2].substr(kTrustedCommentPrefix.size()));
    if (!known_algorithm(file.algorithm)) return tl::unexpected(kUnsupportedAlgorithm);
    return file;
}

tl::expected<PublicKey, std::string_view> decode_public_key(std::string_view text) {
    const auto trimmed = trim_white_space(text);
    const auto lines = split_lines(trimmed, 2);
    if (lines.size() >= 2) {
        if (auto key = decode_key_line(lines[1])) return key;
    }
    return decode_key_line(trimmed);
}

const std::array<std::uint8_t, 64>& Message::blake2b512() {
    if (!digest_) {
        std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
        std::array<std::uint8_t, 64> digest{};
        unsigned int length = 0;
        if (!context || EVP_DigestInit_ex(context.get(), EVP_blake2b512(), nullptr) != 1 ||
            EVP_DigestUpdate(context.get(), bytes_.data(), bytes_.size()) != 1 ||
            EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1)
            throw std::bad_alloc();
        digest_ = digest;
    }
    return *digest_;
}

std::optional<std::string_view> verify(const PublicKey& key, const SignatureFile& signature,
                                       Message& message) {
    if (key.key_id != signature.key_id) return kDifferentKey;
    if (signature.algorithm[1] == 'd') return kLegacyAlgorithm;
    const auto& digest = message.blake2b512();
    if (!ed25519_verify(key.key, signature.signature, digest.data(), digest.size()))
        return kVerificationFailed;
    std::string global(signature.signature.begin(), signature.signature.end());
    global += signature.trusted_comment;
    if (!ed25519_verify(key.key, signature.global_signature,
                        reinterpret_cast<const unsigned char*>(global.data()), global.size()))
        return kVerificationFailed;
    return std::nullopt;
}

}  // namespace brivane::update::minisign
