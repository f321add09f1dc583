// verify_manifest on arbitrary signature texts and manifest bytes. When the first byte is odd
// the rest is signed with a fuzzing key first, so the JSON reader and the checks behind the
// signature are reached as well. When its bit 1 is set too, the next two bytes name one place of
// what is signed (the manifest, or the signature text after its untrusted comment), which is
// changed after signing: whatever the change, the signature check must refuse the result.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "update-library/Base64.hpp"
#include "update-library/Manifest.hpp"
#include "update-library/Minisign.hpp"

using namespace brivane::update;
using brivane::update::test::encode_base64;

namespace {

constexpr std::uint64_t kNow = 1'700'000'000;
constexpr std::uint64_t kLastSeq = 10;
const unsigned char kKeyId[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// A throw-away Ed25519 key made from a fixed seed; it signs nothing outside this program.
struct FuzzKey {
    FuzzKey() {
        const unsigned char seed[32] = {42};
        key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed);
        unsigned char raw[32];
        std::size_t length = sizeof raw;
        if (!key || EVP_PKEY_get_raw_public_key(key, raw, &length) != 1) std::abort();
        const std::string encoded = std::string("ED") +
                                    std::string(reinterpret_cast<const char*>(kKeyId), 8) +
                                    std::string(reinterpret_cast<const char*>(raw), 32);
        public_text = "untrusted comment: fuzz key\n" + encode_base64(encoded) + "\n";
    }

    std::string sign(const std::string& message) const {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        unsigned char signature[64];
        std::size_t length = sizeof signature;
        if (EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key) != 1 ||
            EVP_DigestSign(context, signature, &length,
                           reinterpret_cast<const unsigned char*>(message.data()),
                           message.size()) != 1)
            std::abort();
        EVP_MD_CTX_free(context);
        return std::string(reinterpret_cast<const char*>(signature), 64);
    }

    std::string signature_text(std::string_view manifest) const {
        minisign::Message message(manifest);
        const auto& digest = message.blake2b512();
        const std::string signature =
            sign(std::string(reinterpret_cast<const char*>(digest.data()), digest.size()));
        const std::string comment = "fuzz";
        return "untrusted comment: fuzz\n" +
               encode_base64("ED" + std::string(reinterpret_cast<const char*>(kKeyId), 8) +
                             signature) +
               "\ntrusted comment: " + comment + "\n" + encode_base64(sign(signature + comment)) +
               "\n";
    }

    EVP_PKEY* key = nullptr;
    std::string public_text;
};

const FuzzKey& fuzz_key() {
    static const FuzzKey key;
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::vector<std::string> keys = {"not a key", fuzz_key().public_text};

    std::string signature;
    std::string_view manifest;
    std::string changed;
    if ((data[0] & 3) == 3) {
        if (input.size() < 2) return 0;
        changed = std::string(input.substr(2));
        manifest = changed;
        signature = fuzz_key().signature_text(manifest);
        // The untrusted comment is the one part nothing vouches for.
        const auto signed_from = signature.find('\n');
        const std::size_t place = (std::size_t{static_cast<unsigned char>(input[0])} << 8 |
                                   static_cast<unsigned char>(input[1])) %
                                  (changed.size() + signature.size() - signed_from);
        const auto flip = static_cast<char>(data[0] >> 2 | 1);
        if (place < changed.size()) {
            changed[place] ^= flip;
        } else {
            signature[signed_from + place - changed.size()] ^= flip;
        }
        auto result = verify_manifest(manifest, signature, keys, "pivora", kLastSeq, kNow);
        if (result || !result.error().get_if<UpdateError::Signature>()) std::abort();
        return 0;
    }
    if (data[0] & 1) {
        manifest = input;
        signature = fuzz_key().signature_text(manifest);
    } else {
        // Signature text up to the first NUL byte, manifest bytes after it.
        const auto split = input.find('\0');
        signature = std::string(input.substr(0, split));
        manifest = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    }

    auto result = verify_manifest(manifest, signature, keys, "pivora", kLastSeq, kNow);
    if (result) {
        // Only a manifest that passed every check comes back.
        if (result->schema != 1 || result->app != "pivora" || result->seq < kLastSeq ||
            kNow >= result->expires || result->issued >= result->expires)
            std::abort();
        for (const auto& release : result->releases) {
            if (release.staged_percent < 1 || release.staged_percent > 100) std::abort();
            for (const auto& artifact : release.artifacts)
                if (!is_safe_file_name(artifact.file) || artifact.size == 0 ||
                    artifact.sha256.size() != 64)
                    std::abort();
        }
    }
    return 0;
}
