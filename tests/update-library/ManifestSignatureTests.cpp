/*
 * Exercises the signature check of verify_manifest with signatures from the real minisign tool.
 * The fixture holds one valid manifest as bytes. Tests sign those bytes, then alter the signature
 * text, the manifest or the key list, and compare the whole error, so the tests also pin which
 * check reports first. Altered signatures are made by splitting the text into lines, changing the
 * decoded bytes of one line and joining the lines again. Two tests also ask minisign for its
 * verdict on the same file, and the last one covers the base64 decoder alone.
 */
#include <gtest/gtest.h>

#include "update-library/Manifest.hpp"
#include "update-library/ManifestTestSupport.hpp"
#include "update-library/Minisign.hpp"
#include "update-library/ResultSupport.hpp"

namespace brivane::update {
namespace {

using pivora::test::MinisignKey;
using pivora::test::otherTestKey;
using pivora::test::SignOptions;
using pivora::test::testKey;
using test::kNow;

// Splits at '\n' and drops it, but keeps any '\r'. A final newline adds no empty line: "a\nb\n"
// gives {"a", "b"}, while "a\n\nb" keeps the empty one in the middle.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Puts `end` after the last line too, so join(lines_of(text)) gives back a text that ended in a
// newline.
std::string join(const std::vector<std::string>& lines, const std::string& end = "\n") {
    std::string text;
    for (const auto& line : lines)
        text += line + end;
    return text;
}

// Re-encodes line `index` after changing its decoded bytes.
std::string with_decoded_line(const std::string& signature, std::size_t index,
                              const std::function<void(std::string&)>& change) {
    auto lines = lines_of(signature);
    auto bytes = minisign::decode_base64(lines.at(index));
    EXPECT_TRUE(bytes);
    change(*bytes);
    // Encoding again keeps the line valid base64, so a refusal comes from the changed bytes and
    // not from the decoder.
    lines[index] = test::encode_base64(*bytes);
    return join(lines);
}

// Adds the group order L to the little-endian scalar S at `at`: to a verifier that does not
// insist on S < L, the signature stays the same.
void add_group_order(std::string& bytes, std::size_t at) {
    // Lowest byte first, so the final 0x10 stands for 2^252. L times the base point is the neutral
    // point, which is why S + L satisfies the same equation as S.
    static constexpr unsigned char kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                                 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                                 0,    0,    0,    0,    0,    0,    0,    0,
                                                 0,    0,    0,    0,    0,    0,    0,    0x10};
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        // Without the cast, a byte from 0x80 up could be negative where char is signed. A first
        // byte of 0x20 gives 0x20 + 0xed = 0x10d: 0x0d is stored and 1 carried. With S < L the sum
        // stays below 2^254, so nothing is carried out of the last byte.
        const unsigned sum = static_cast<unsigned char>(bytes.at(at + i)) + kOrder[i] + carry;
        bytes[at + i] = static_cast<char>(sum & 0xff);
        carry = sum >> 8;
    }
}

class ManifestSignature : public ::testing::Test {
  protected:
    Result<Manifest> verify(const std::string& signature,
                            const std::vector<std::string>& keys) const {
        // The manifest's own seq is 10 as well, so a seq equal to the last one seen has to pass.
        return verify_manifest(bytes_, signature, keys, "pivora", 10, kNow);
    }
    Result<Manifest> verify(const std::string& signature) const {
        return verify(signature, {testKey().publicKeyText()});
    }
    // Signs bytes_ as it is at the time of the call, so a test that changes the manifest must do
    // so before signing.
    std::string sign(const MinisignKey& key = testKey(), const SignOptions& options = {}) const {
        return test::sign_bytes(dir_, bytes_, key, options);
    }

    pivora::test::TemporaryDirectory dir_;
    // Each test gets its own fixture object, so replacing these bytes in one test does not reach
    // the others.
    std::string bytes_ = test::valid_manifest().dump(2);
};

UpdateError signature_error(std::string_view text) {
    return UpdateError::Signature{std::string(text)};
}

TEST_F(ManifestSignature, AGoodSignatureVerifiesAlsoWithCarriageReturns) {
    const auto signature = sign(testKey(), {false, "timestamp:1 file:manifest.json"});
    auto manifest = verify(signature);
    ASSERT_TRUE(manifest) << manifest.error().display();
    EXPECT_EQ(manifest->seq, 10u);
    EXPECT_EQ(manifest->releases.size(), 2u);

    // The global signature covers the trusted comment, so the '\r' must be taken off that line
    // before it is checked, or this would fail.
    EXPECT_TRUE(verify(join(lines_of(signature), "\r\n")));
    // The four signature lines are enough; what follows them is ignored.
    EXPECT_TRUE(verify(signature + "a fifth line\nand more\n"));
    // The bare key line serves as well as the key file, blanks around it ignored.
    EXPECT_TRUE(verify(signature, {" \n" + lines_of(testKey().publicKeyText()).at(1) + "\r\n"}));
    EXPECT_TRUE(verify(signature, {join(lines_of(testKey().publicKeyText()), "\r\n")}));
}

TEST_F(ManifestSignature, RefusedSignatures) {
    const auto good = sign();
    const auto lines = lines_of(good);
    auto tampered_comment = lines;
    tampered_comment[2].back() ^= 1;
    auto no_prefix = lines;
    // The prefix with its blank is 17 characters long. Only the blank is lost here, and that
    // already makes the line unreadable.
    no_prefix[2] = "trusted comment:" + no_prefix[2].substr(17);

    const struct {
        const char* name;
        std::string signature;
        std::string_view text;
    } cases[] = {
        {"legacy scheme", sign(testKey(), {true, ""}), minisign::kLegacyAlgorithm},
        {"other key", sign(otherTestKey()), minisign::kDifferentKey},
        {"other key, legacy", sign(otherTestKey(), {true, ""}), minisign::kDifferentKey},
        {"trusted comment changed", join(tampered_comment), minisign::kVerificationFailed},
        {"global signature changed", with_decoded_line(good, 3, [](std::string& b) { b[10] ^= 1; }),
         minisign::kVerificationFailed},
        {"signature changed", with_decoded_line(good, 1, [](std::string& b) { b[40] ^= 1; }),
         minisign::kVerificationFailed},
        {"key id changed", with_decoded_line(good, 1, [](std::string& b) { b[2] ^= 1; }),
         minisign::kDifferentKey},
    };
    for (const auto& c : cases) {
        auto result = verify(c.signature);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), signature_error(c.text)) << c.name;
    }

    const std::string unreadable = "unreadable signature: ";
    // Length is checked before the algorithm: cutting 4 characters leaves 71 of the 74 bytes and
    // shifts the algorithm bytes away, yet the encoding is reported. The bad base64 case keeps its
    // length and fails on the '!'.
    const struct {
        const char* name;
        std::string signature;
        std::string_view reason;
    } unreadable_cases[] = {
        {"empty", "", minisign::kInvalidEncoding},
        {"three lines", join({lines[0], lines[1], lines[2]}), minisign::kInvalidEncoding},
        {"bad base64", join({lines[0], lines[1].substr(1) + "!", lines[2], lines[3]}),
         minisign::kInvalidEncoding},
        {"short signature line", join({lines[0], lines[1].substr(4), lines[2], lines[3]}),
         minisign::kInvalidEncoding},
        {"no trusted comment prefix", join(no_prefix), minisign::kInvalidEncoding},
        {"global signature too long", join({lines[0], lines[1], lines[2], lines[3] + "AAAA"}),
         minisign::kInvalidEncoding},
        {"unknown algorithm", with_decoded_line(good, 1, [](std::string& b) { b[1] = 'X'; }),
         minisign::kUnsupportedAlgorithm},
    };
    for (const auto& c : unreadable_cases) {
        auto result = verify(c.signature);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), signature_error(unreadable + std::string(c.reason))) << c.name;
        // Malformed signatures are reported before the key list is looked at.
        EXPECT_EQ(failure(verify(c.signature, {})), result.error()) << c.name;
    }
}

TEST_F(ManifestSignature, AChangedManifestByteFails) {
    const auto signature = sign();
    // First, middle and last byte. Flipping 0x20 turns the outer '{' into '[' and the closing '}'
    // into ']'.
    for (std::size_t at : {std::size_t{0}, bytes_.size() / 2, bytes_.size() - 1}) {
        std::string changed = bytes_;
        changed[at] ^= 0x20;
        auto result =
            verify_manifest(changed, signature, {testKey().publicKeyText()}, "pivora", 10, kNow);
        ASSERT_FALSE(result) << at;
        EXPECT_EQ(result.error(), signature_error(minisign::kVerificationFailed)) << at;
    }
}

TEST_F(ManifestSignature, TheKeyLoop) {
    const auto signature = sign();
    const std::string good = testKey().publicKeyText();
    const std::string other = otherTestKey().publicKeyText();
    const std::string malformed = "untrusted comment: broken\nnot a key\n";
    // A bare key line of the right length whose second algorithm byte is not the expected one.
    const std::string legacy_tag = [&] {
        auto line = minisign::decode_base64(lines_of(good).at(1));
        (*line)[1] = 'x';
        return test::encode_base64(*line);
    }();

    const auto good_lines = lines_of(good);
    // 42 key bytes encode to 56 characters without padding; 55 are no whole number of base64
    // groups.
    const std::string short_line = good_lines[0] + "\n" + good_lines[1].substr(1) + "\n";

    EXPECT_EQ(failure(verify(signature, {})), signature_error("no trusted keys configured"));
    // A key that is malformed or does not match does not end the search; a later good key still
    // verifies.
    EXPECT_TRUE(verify(signature, {malformed, good}));
    EXPECT_TRUE(verify(signature, {other, good}));
    EXPECT_TRUE(verify(signature, {good + "further lines\nare not read\n"}));
    EXPECT_EQ(failure(verify(signature, {short_line})),
              signature_error("bad trusted key #0: Invalid encoding in minisign data"));
    // When no key verifies, the error of the last key is the one reported, as the swapped order
    // below shows. Key numbers count from 0.
    EXPECT_EQ(failure(verify(signature, {other, malformed})),
              signature_error("bad trusted key #1: Invalid encoding in minisign data"));
    EXPECT_EQ(failure(verify(signature, {malformed, other})),
              signature_error(minisign::kDifferentKey));
    EXPECT_EQ(
        failure(verify(signature, {legacy_tag})),
        signature_error("bad trusted key #0: " + std::string(minisign::kUnsupportedAlgorithm)));
}

TEST_F(ManifestSignature, NothingUnsignedIsParsed) {
    // Broken JSON under a bad signature reports the signature, never the JSON.
    bytes_ = "{ not json";
    const auto signature = sign(otherTestKey());
    EXPECT_EQ(failure(verify(signature)), signature_error(minisign::kDifferentKey));
    // Signed by the trusted key, the same bytes get past the signature and fail as JSON.
    EXPECT_TRUE(failure(verify(sign())).is<UpdateError::InvalidManifest>());
}

// Only what minisign itself accepts verifies: signatures in canonical form, keys of full order.
TEST_F(ManifestSignature, NonCanonicalSignaturesAreRefusedAsByMinisign) {
    const auto file = dir_ / "manifest.json";
    pivora::test::writeFile(file, bytes_);
    const auto good = pivora::test::signFile(testKey(), file);
    // Both verifiers must accept the unchanged signature first, or the refusals below would prove
    // nothing.
    ASSERT_TRUE(pivora::test::verifyWithMinisign(testKey().publicKeyFile, file, good));
    ASSERT_TRUE(verify(good));

    const struct {
        const char* name;
        std::string signature;
    } cases[] = {
        {"signature", with_decoded_line(good, 1, [](std::string& b) { add_group_order(b, 42); })},
        {"global signature",
         with_decoded_line(good, 3, [](std::string& b) { add_group_order(b, 32); })},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(pivora::test::verifyWithMinisign(testKey().publicKeyFile, file, c.signature))
            << c.name;
        EXPECT_EQ(failure(verify(c.signature)), signature_error(minisign::kVerificationFailed))
            << c.name;
    }
}

TEST_F(ManifestSignature, ASmallOrderKeyIsRefusedAsByMinisign) {
    // The neutral point as the key: with R the base point and S = 1 the verification equation
    // holds for any message, so a verifier that takes small-order keys accepts this for every
    // document, and so would a build that trusted such a key.
    const std::string key_id = "smallkey";
    // A point is encoded by its y coordinate, lowest byte first; the neutral point has y = 1.
    const std::string neutral = std::string(1, '\x01') + std::string(31, '\0');
    // R is the encoded base point B and S is 1. The equation S*B = R + h*A becomes B = B + 0,
    // whatever the hash h is.
    const std::string forged = std::string(1, '\x58') + std::string(31, '\x66') +
                               std::string(1, '\x01') + std::string(31, '\0');
    const std::string key_text = "untrusted comment: small-order key\n" +
                                 test::encode_base64("Ed" + key_id + neutral) + "\n";
    // As the message does not matter, the same 64 bytes also serve as the global signature.
    const std::string signature =
        "untrusted comment: forged\n" + test::encode_base64("ED" + key_id + forged) +
        "\ntrusted comment: forged\n" + test::encode_base64(forged) + "\n";
    const auto file = dir_ / "manifest.json";
    const auto key_file = dir_ / "small-order.pub";
    pivora::test::writeFile(file, bytes_);
    pivora::test::writeFile(key_file, key_text);

    EXPECT_FALSE(pivora::test::verifyWithMinisign(key_file, file, signature));
    EXPECT_EQ(failure(verify(signature, {key_text})),
              signature_error(minisign::kVerificationFailed));
}

TEST(MinisignBase64, IsStrict) {
    // Empty input decodes to an empty string and is not a failure.
    EXPECT_EQ(minisign::decode_base64(""), "");
    EXPECT_EQ(minisign::decode_base64("TWFu"), "Man");
    EXPECT_EQ(minisign::decode_base64("TWE="), "Ma");
    EXPECT_EQ(minisign::decode_base64("TQ=="), "M");
    // Unused bits before the padding must be zero, so each value has one spelling: 'E' is 000100
    // and passes in "TWE=", 'F' is 000101 and fails in "TWF=". Missing or misplaced padding,
    // blanks, newlines and the URL alphabet's '-' and '_' are refused too.
    for (const char* bad :
         {"TWE", "TQ=", "T===", "TWF=", "TR==", "TW=u", "TW u", "TWFu\n", "====", "TWF-", "TWF_"})
        EXPECT_FALSE(minisign::decode_base64(bad)) << bad;
}

}  // namespace
}  // namespace brivane::update
