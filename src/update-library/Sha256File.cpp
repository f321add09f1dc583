#include "update-library/Sha256File.hpp"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <new>
#include <vector>

#include "update-library/FileIo.hpp"

namespace brivane::update {

namespace {

constexpr std::size_t kBufferSize = 65536;

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0f]);
    }
    return text;
}

}  // namespace

Result<std::string> sha256_file(const std::filesystem::path& path) {
    auto file = InputFile::open(path);
    if (!file) return tl::unexpected(file.error());

    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    // Only allocation can make these fail; that is no file error to report.
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();

    std::vector<char> buffer(kBufferSize);
    for (;;) {
        auto n = file->read(buffer.data(), buffer.size());
        if (!n) return tl::unexpected(n.error());
        if (*n == 0) break;
        EVP_DigestUpdate(context.get(), buffer.data(), *n);
    }
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &length);
    return hex(digest.data(), digest.size());
}

}  // namespace brivane::update
