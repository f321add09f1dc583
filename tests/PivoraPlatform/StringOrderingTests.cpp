/*
 * Checks precedesInPlainOrder as a sort comparator and canonicallyComposed on single short
 * strings. The ordering test depends on what the second one pins down: a letter followed by a
 * combining mark counts as the single composed code point.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PivoraPlatform/StringOrdering.hpp"

namespace pivora::platform {
namespace {

TEST(StringOrdering, SortsByCodePointAfterCanonicalComposition) {
    // "é" composed, and "e" with a combining acute accent: canonically the same name.
    const std::string composed = "\u00e9", decomposed = "e\u0301";
    std::vector<std::string> names = {"b-mouse",       "alpha", decomposed + " 2", "Alpha",
                                      composed + " 1", "Zed",   "\u00c5",          "alpha"};
    std::stable_sort(names.begin(), names.end(),
                     [](const auto& a, const auto& b) { return precedesInPlainOrder(a, b); });
    // Capitals come before small letters (A 0x41, Z 0x5A, a 0x61), and U+00C5 before U+00E9.
    // Uncomposed, the last name would start with e (0x65) and land ahead of U+00C5.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Zed", "alpha", "alpha", "b-mouse",
                                               "\u00c5", composed + " 1", decomposed + " 2"}));
    EXPECT_FALSE(precedesInPlainOrder(composed, decomposed));
    EXPECT_FALSE(precedesInPlainOrder(decomposed, composed));
}

TEST(StringOrdering, ComposesCanonicallyAndReplacesInvalidBytes) {
    EXPECT_EQ(canonicallyComposed("e\u0301"), "\u00e9");
    EXPECT_EQ(canonicallyComposed("A\u030a"), "\u00c5");
    EXPECT_EQ(canonicallyComposed("\u212b"), "\u00c5") << "the angstrom sign is canonically Å";
    EXPECT_EQ(canonicallyComposed("\ufb01"), "\ufb01") << "compatibility forms stay";
    // The byte 0xFF cannot occur in UTF-8, so it alone turns into U+FFFD and the letter before it
    // stays.
    EXPECT_EQ(canonicallyComposed("a\xff"), "a\ufffd");
    EXPECT_EQ(canonicallyComposed(""), "");
}

}  // namespace
}  // namespace pivora::platform
