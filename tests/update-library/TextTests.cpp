/*
 * Checks the text helpers on which stored strings and version numbers depend. Invalid UTF-8 has to
 * be detected and replaced byte for byte as expected, and version texts have to be accepted or
 * refused strictly and split into the right parts.
 */
#include <gtest/gtest.h>

#include "update-library/Text.hpp"
#include "update-library/Version.hpp"

namespace brivane::update {
namespace {

TEST(Utf8, ValidityAndLossyConversion) {
    // Each longest valid beginning of a character becomes one replacement. E2 82 starts a
    // three-byte character, so the two bytes give one; ED may not be followed by A0, so ED A0 80
    // gives three. The literals around 0xFF are split because the hex escape would otherwise take
    // in the "b".
    const struct {
        std::string bytes;
        bool valid;
        std::string lossy;
    } cases[] = {
        {"", true, ""},
        {"plain /path", true, "plain /path"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         false,
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF4\x90\x80\x80", false,
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
        {"\xE2\x82", false, "\xEF\xBF\xBD"},                   // truncated: one subpart
        {"\xE2\x82x", false, "\xEF\xBF\xBDx"},
        {"\xF0\x9F\x98", false, "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
        EXPECT_EQ(to_utf8_lossy(c.bytes), c.lossy) << c.bytes;
    }
}

TEST(Version, ParsesOnlySemanticVersions) {
    // Leading zeros are allowed in build metadata (001) and in identifiers with letters (0valid).
    // Purely numeric parts may not have them, so 01.2.3 and 1.2.3-01 are refused below. The
    // largest 64-bit number passes and the next one does not.
    const char* valid[] = {"0.0.0",
                           "1.2.3",
                           "10.20.30",
                           "1.4.0-beta.2",
                           "1.0.0-0.3.7",
                           "1.0.0-x-y-z.--",
                           "1.0.0+20130313144700",
                           "1.0.0-alpha+001",
                           "18446744073709551615.0.0",
                           "1.0.0-alpha.0valid"};
    for (const char* text : valid)
        EXPECT_TRUE(parse_version(text)) << text;
    const char* invalid[] = {
        "",          "1",          "1.2",       "1.2.3.4", "v1.2.3", " 1.2.3",
        "1.2.3 ",    "01.2.3",     "1.02.3",    "1.2.03",  "1.2.3-", "1.2.3+",
        "1.2.3-01",  "1.2.3-a..b", "1.2.3-a_b", "1..3",    "1.2.-3", "18446744073709551616.0.0",
        "1.2.3+a+b", "1.2"};
    for (const char* text : invalid)
        EXPECT_FALSE(parse_version(text)) << text;

    auto version = parse_version("1.4.0-beta.2+build.007");
    ASSERT_TRUE(version);
    // The pre-release is split at its dots, while the build metadata stays one string with its
    // leading zeros.
    EXPECT_EQ(*version, (Version{1, 4, 0, {"beta", "2"}, "build.007"}));
}

// A hyphen after the plus belongs to the build metadata, not to a pre-release.
TEST(Version, AHyphenAfterThePlusIsBuildMetadata) {
    auto version = parse_version("1.0.0+build-7");
    ASSERT_TRUE(version);
    EXPECT_EQ(*version, (Version{1, 0, 0, {}, "build-7"}));
    EXPECT_FALSE(parse_version("1.0.0+build-7+x"));
    // Only the first hyphen before the plus separates; the one in rc-1 belongs to the identifier.
    EXPECT_EQ(*parse_version("1.0.0-rc-1+b-2"), (Version{1, 0, 0, {"rc-1"}, "b-2"}));
}

}  // namespace
}  // namespace brivane::update
