/*
 * Computes SHA-256 digests as lower-case hex, from bytes in memory or from files read piece by
 * piece. update and update_from_file feed one running OpenSSL digest, so their order matters;
 * finish gives the text and begins a new digest.
 */
#include "update-library/Sha256File.hpp"

#include <openssl/evp.h>

#include <array>
#include <new>
#include <vector>

#include "update-library/FileIo.hpp"

namespace brivane::update {

namespace {

constexpr std::size_t kBufferSize = 65536;

std::string hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High half first: the byte 0x3a becomes "3", then "a".
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0f]);
    }
    return text;
}

}  // namespace

struct Sha256::Context {
    EVP_MD_CTX* digest = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(digest); }
    // Only allocation can make these fail; that is no file error to report.
    void start() {
        if (!digest || EVP_DigestInit_ex(digest, EVP_sha256(), nullptr) != 1)
            throw std::bad_alloc();
    }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    context_->start();
}

// Defined here, where Context is complete and can be destroyed.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    EVP_DigestUpdate(context_->digest, bytes.data(), bytes.size());
}

// When a read fails part-way, the earlier pieces stay in the digest, so its result no longer
// stands for the file.
Result<void> Sha256::update_from_file(const std::filesystem::path& path) {
    auto file = InputFile::open(path);
    if (!file) return tl::unexpected(file.error());
    std::vector<char> buffer(kBufferSize);
    for (;;) {
        auto n = file->read(buffer.data(), buffer.size());
        if (!n) return tl::unexpected(n.error());
        // Zero bytes mean the end of the file; an empty file adds nothing.
        if (*n == 0) return {};
        update({buffer.data(), *n});
    }
}

std::string Sha256::finish() {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->digest, digest.data(), &length);
    // A finalised context takes no more data until it is initialised again.
    context_->start();
    return hex(digest.data(), digest.size());
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
    Sha256 digest;
    if (auto read = digest.update_from_file(path); !read) return tl::unexpected(read.error());
    return digest.finish();
}

}  // namespace brivane::update
