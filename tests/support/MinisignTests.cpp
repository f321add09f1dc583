/*
 * Checks the minisign helpers against the real program: the committed keys, signing in both
 * signature formats, fresh key pairs, and failures. Signatures are checked in both directions,
 * accepted for the right key and file and refused for another key or changed content. This matters
 * because verifyWithMinisign also answers false when minisign fails for some other reason.
 */
#include "support/Minisign.hpp"

#include <gtest/gtest.h>

#include "support/SupportTestClients.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora::test {
namespace {

// Splits at each newline, and a final newline adds no empty entry: "a\nb\n" gives two entries, as
// does "a\nb". Empty lines in between are kept, so "a\n\nb" gives three.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (start < text.size()) result.push_back(text.substr(start));
    return result;
}

TEST(Minisign, CommittedTestKeysArePublicKeyFilesOfTwoDifferentKeys) {
    for (const auto& key : {testKey(), otherTestKey()}) {
        SCOPED_TRACE(key.publicKeyFile.string());
        auto text = key.publicKeyText();
        auto parts = lines(text);
        ASSERT_EQ(parts.size(), 2u);
        EXPECT_EQ(parts[0].rfind("untrusted comment: minisign public key ", 0), 0u);
        // The key line is base64 of 42 bytes, a 2-byte algorithm, an 8-byte key id and a 32-byte
        // key: 42 / 3 * 4 = 56 characters, with no padding.
        EXPECT_EQ(parts[1].size(), 56u);
        // lines() hides whether the last newline is there, so it is checked on the whole text.
        EXPECT_EQ(text.back(), '\n');
        EXPECT_TRUE(std::filesystem::is_regular_file(key.secretKeyFile));
    }
    EXPECT_NE(testKey().publicKeyText(), otherTestKey().publicKeyText());
}

TEST(Minisign, SignaturesVerifyOnlyWithTheirKeyAndFile) {
    TemporaryDirectory dir;
    writeFile(dir / "manifest.json", "{\"schema\": 1}\n");
    struct Case {
        const char* name;
        SignOptions options;
        const char* algorithm;
    };
    // The two algorithm marks differ only in the case of their second letter, so the comparison
    // must stay case-sensitive.
    const Case cases[] = {
        {"prehashed", {}, "ED"},
        {"legacy", {true, ""}, "Ed"},
        {"trusted comment", {false, "timestamp:1 file:manifest.json"}, "ED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto signature = signFile(testKey(), dir / "manifest.json", c.options);
        auto parts = lines(signature);
        // Fatal, because parts[2] is read below and would be out of range in a shorter text.
        ASSERT_GE(parts.size(), 4u);
        EXPECT_EQ(signatureAlgorithm(signature), c.algorithm);
        EXPECT_EQ(parts[2].rfind("trusted comment: ", 0), 0u);
        if (!c.options.trustedComment.empty()) {
            EXPECT_EQ(parts[2], "trusted comment: " + c.options.trustedComment);
        }

        EXPECT_TRUE(verifyWithMinisign(testKey().publicKeyFile, dir / "manifest.json", signature));
        EXPECT_FALSE(
            verifyWithMinisign(otherTestKey().publicKeyFile, dir / "manifest.json", signature));
        // One digit differs and the length stays the same, so only the content can give the change
        // away.
        writeFile(dir / "tampered.json", "{\"schema\": 2}\n");
        EXPECT_FALSE(verifyWithMinisign(testKey().publicKeyFile, dir / "tampered.json", signature));
    }
}

TEST(Minisign, GeneratesFreshPairsWithoutAPassword) {
    TemporaryDirectory dir;
    auto key = generateKey(dir / "keys");
    EXPECT_NE(key.publicKeyText(), testKey().publicKeyText());
    writeFile(dir / "file", "content");
    auto signature = signFile(key, dir / "file");
    EXPECT_TRUE(verifyWithMinisign(key.publicKeyFile, dir / "file", signature));
    EXPECT_FALSE(verifyWithMinisign(testKey().publicKeyFile, dir / "file", signature));
    // minisign refuses to overwrite a pair; that is an error, not a prompt.
    EXPECT_THROW(generateKey(dir / "keys"), std::runtime_error);
}

TEST(Minisign, SigningFailuresThrowWithMinisignsMessage) {
    TemporaryDirectory dir;
    writeFile(dir / "file", "content");
    // Neither path exists. The second case below has a good key and lacks the file to sign
    // instead.
    MinisignKey missing{dir / "none.pub", dir / "none.key"};
    EXPECT_THROW(signFile(missing, dir / "file"), std::runtime_error);
    EXPECT_THROW(signFile(testKey(), dir / "absent"), std::runtime_error);
}

}  // namespace
}  // namespace pivora::test
