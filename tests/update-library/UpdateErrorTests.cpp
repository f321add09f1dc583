/*
 * Checks the messages that update errors show and the file digest whose failures are reported
 * through them. sha256_file is compared with digest_of, which hashes the same bytes from memory in
 * one OpenSSL call, so an error in reading the file piece by piece shows as a difference. Its
 * failures must come back as i/o errors with the system's message.
 */
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <cerrno>

#include "support/TemporaryDirectory.hpp"
#include "update-library/ResultSupport.hpp"
#include "update-library/Sha256File.hpp"
#include "update-library/UpdateError.hpp"

namespace brivane::update {
namespace {

namespace fs = std::filesystem;

TEST(UpdateError, DisplayTexts) {
    // The order of the initialisers matters: Rollback takes the sequence already seen first and
    // the offered one second, so {7, 6} reads "sequence 6 < 7". The mismatch errors take the
    // expected value before the actual one.
    const struct {
        UpdateError error;
        const char* text;
    } cases[] = {
        {UpdateError::Unreachable{"Could not resolve host: x"},
         "update server unreachable (Could not resolve host: x)"},
        {UpdateError::Unreachable{""}, "update server unreachable ()"},
        {UpdateError::Server{"HTTP 502"}, "update server error: HTTP 502"},
        {UpdateError::Signature{"no trusted keys configured"},
         "signature check failed: no trusted keys configured"},
        {UpdateError::InvalidManifest{"response too large"},
         "invalid release manifest: response too large"},
        {UpdateError::Expired{}, "release manifest has expired"},
        {UpdateError::Rollback{7, 6},
         "release manifest is older than one already seen (sequence 6 < 7)"},
        {UpdateError::Rollback{UINT64_MAX, 0},
         "release manifest is older than one already seen (sequence 0 < 18446744073709551615)"},
        {UpdateError::HashMismatch{"aa", "bb"}, "package hash mismatch (expected aa, got bb)"},
        {UpdateError::SizeMismatch{1000, 999}, "package size mismatch (expected 1000, got 999)"},
        {UpdateError::Io{"failed to write whole buffer"},
         "i/o error: failed to write whole buffer"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.error.display(), c.text);
}

// Both ways in, an errno value and a std::error_code, must give the same form. The expected words
// and the numbers 2 and 13 are those of the platform's C library.
TEST(UpdateError, SystemErrorsCarryTheMessageAndTheNumber) {
    EXPECT_EQ(io_error(ENOENT).display(), "i/o error: No such file or directory (os error 2)");
    EXPECT_EQ(io_error(std::make_error_code(std::errc::permission_denied)).display(),
              "i/o error: Permission denied (os error 13)");
}

std::string digest_of(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string hex;
    for (unsigned char b : digest) {
        static constexpr char kDigits[] = "0123456789abcdef";
        // High half first, so the byte 0xe3 becomes "e3".
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

TEST(Sha256File, DigestsFilesAroundTheBufferSize) {
    pivora::test::TemporaryDirectory dir;
    // Ties the helper to the well-known digest of empty input before it serves as the reference
    // below.
    EXPECT_EQ(digest_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The sizes lie just below, at and just above one buffer of 65536 bytes; the last one, 196625,
    // takes three full buffers and a rest of 17.
    for (std::size_t size : {0u, 1u, 65535u, 65536u, 65537u, 3u * 65536u + 17u}) {
        std::string bytes(size, '\0');
        // Neighbouring bytes differ, so a skipped or shifted byte changes the digest. The size
        // sets the first byte: 65536 starts with 0 and 65537 with 1.
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 131 + size) & 0xff);
        const auto file = dir / ("f" + std::to_string(size));
        pivora::test::writeFile(file, bytes);
        auto digest = sha256_file(file);
        ASSERT_TRUE(digest) << size;
        EXPECT_EQ(*digest, digest_of(bytes)) << size;
    }
}

TEST(Sha256File, FailuresAreIoErrors) {
    pivora::test::TemporaryDirectory dir;
    auto missing = sha256_file(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "i/o error: No such file or directory (os error 2)");

    // Linux lets a directory be opened for reading and refuses only the read itself, so this
    // covers a failure after the open.
    auto directory = sha256_file(dir.path());
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().display(), "i/o error: Is a directory (os error 21)");

    // The explicit length 3 keeps the NUL in the path; without it the string would end after "a".
    // The expected message has no error number, unlike the two above.
    auto nul = sha256_file(fs::path(std::string("a\0b", 3)));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().display(), "i/o error: file name contained an unexpected NUL byte");
}

}  // namespace
}  // namespace brivane::update
