/*
 * Checks SemVer in two stages: which texts parse and into what fields, then how the parsed values
 * compare. The parsing tests use tables of accepted and refused texts; the ordering tests turn
 * text into values through v() and try the operators in both directions. Build metadata is
 * expected to vanish at parsing, so it affects neither the description nor any comparison.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PivoraCore/Update/SemVer.hpp"

namespace pivora {
namespace {

// The description can differ from the text: blanks around it, leading zeros of the three numbers
// and build metadata are gone, so "01.002.3" comes back as "1.2.3".
struct Parsed {
    const char* text;
    std::int64_t major, minor, patch;
    std::vector<std::string> pre;
    const char* description;
};

TEST(SemVer, ParsesVersionsLeniently) {
    const Parsed cases[] = {
        {"1.2.3", 1, 2, 3, {}, "1.2.3"},
        {" 1.2.3\t", 1, 2, 3, {}, "1.2.3"},
        {"\u00a0\u30001.2.3\u2009", 1, 2, 3, {}, "1.2.3"},  // no-break, ideographic, thin space
        {"1.2.3+", 1, 2, 3, {}, "1.2.3"},
        {"1.2.3+build.7", 1, 2, 3, {}, "1.2.3"},
        {"1.2.3-rc.1+exp.sha", 1, 2, 3, {"rc", "1"}, "1.2.3-rc.1"},
        {"1.2.3-rc-1", 1, 2, 3, {"rc-1"}, "1.2.3-rc-1"},
        {"01.002.3", 1, 2, 3, {}, "1.2.3"},
        {"2.0.0-rc.2+build.17", 2, 0, 0, {"rc", "2"}, "2.0.0-rc.2"},
        {"1.0.0-\u00e9t\u00e9.-1", 1, 0, 0, {"\u00e9t\u00e9", "-1"}, "1.0.0-\u00e9t\u00e9.-1"},
        {"9223372036854775807.0.0", INT64_MAX, 0, 0, {}, "9223372036854775807.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto version = SemVer::parse(c.text);
        ASSERT_TRUE(version);
        EXPECT_EQ(version->major, c.major);
        EXPECT_EQ(version->minor, c.minor);
        EXPECT_EQ(version->patch, c.patch);
        EXPECT_EQ(version->pre, c.pre);
        EXPECT_EQ(version->description(), c.description);
    }
}

TEST(SemVer, RefusesWhatIsNotAVersion) {
    // Blanks and tabs around a version are trimmed, but line breaks are refused. The length 6
    // keeps the NUL in the string, and "\xff" is a literal of its own because the hex escape would
    // otherwise take in the digit after it. 9223372036854775808 is one more than a 64-bit signed
    // number holds.
    const std::string cases[] = {
        "",
        "1.2",
        "1.2.3.4",
        "v1.2.3",
        "1..3",
        "1.2.x",
        "1.2.3-",
        "1.2.3-+build",
        "1.2.3-a..b",
        "1.2.3-.a",
        "1.2.3-a.",
        "-1.2.3",
        "1.2.3\n",
        "\r1.2.3",
        "1.2. 3",
        "1.2.-3",
        "+1.2.3",
        "12345678901234567890.0.0",
        "9223372036854775808.0.0",
        std::string("1.2.3\0", 6),
        "\xff"
        "1.2.3",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(SemVer::parse(text));
    }
}

// A text that does not parse is recorded as a failure and replaced by a default value, so the
// calling test can go on.
SemVer v(const char* text) {
    auto version = SemVer::parse(text);
    if (!version) ADD_FAILURE() << "not a version: " << text;
    return version.value_or(SemVer{});
}

TEST(SemVer, OrdersByPrecedence) {
    const char* increasing[] = {
        "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
        "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
        "1.0.1",        "1.9.0",         "1.10.0",           "2.0.0",
    };
    const auto count = std::size(increasing);
    // Tries all 144 ordered pairs of the 12 versions, so the position in the list alone decides
    // what each operator must return.
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = 0; j < count; ++j) {
            SCOPED_TRACE(std::string(increasing[i]) + " against " + increasing[j]);
            auto a = v(increasing[i]);
            auto b = v(increasing[j]);
            EXPECT_EQ(a < b, i < j);
            EXPECT_EQ(a > b, i > j);
            EXPECT_EQ(a <= b, i <= j);
            EXPECT_EQ(a >= b, i >= j);
            EXPECT_EQ(a == b, i == j);
        }
    }
}

TEST(SemVer, ComparesIdentifiersAsTheRulesSay) {
    struct Lower {
        const char* lower;
        const char* higher;
    };
    const Lower cases[] = {
        {"1.0.0-Beta", "1.0.0-alpha"},        // ASCII: upper case sorts first
        {"1.0.0-alpha.-1", "1.0.0-alpha.0"},  // "-1" is numeric, minus one
        {"1.0.0-alpha.9", "1.0.0-alpha.-"},   // "-" alone is alphanumeric
        {"1.0.0-9223372036854775807", "1.0.0-9223372036854775808"},  // too long: alphanumeric
        {"1.0.0-2", "1.0.0-10"},
        {"1.0.0-a", "1.0.0-a.0"},
        {"1.0.0-z", "1.0.0-\u00e9"},  // Unicode order beyond ASCII
        {"1.1.0", "1.2.0-beta.1"},
        {"9.9.9", "10.0.0-0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lower) + " < " + c.higher);
        EXPECT_TRUE(v(c.lower) < v(c.higher));
        // The reverse is checked too, since a comparison that called both sides lower would pass
        // the first check.
        EXPECT_FALSE(v(c.higher) < v(c.lower));
    }
}

TEST(SemVer, EqualNumbersWrittenDifferentlyAreNeitherLowerNorEqual) {
    auto a = v("1.0.0-alpha.01");
    auto b = v("1.0.0-alpha.1");
    // "01" and "1" are the same number, so neither sorts first, yet equality still tells them
    // apart. Code must not take "neither is lower" to mean equal.
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_FALSE(a == b);
}

TEST(SemVer, BuildMetadataNeitherCountsNorShows) {
    for (const char* text : {"1.2.3", "1.2.3+x", "1.2.3-rc.1", "1.2.3-rc.1+x.y"}) {
        SCOPED_TRACE(text);
        auto a = v(text);
        EXPECT_FALSE(a < a);
        EXPECT_TRUE(a <= a && a >= a);
    }
    EXPECT_EQ(v("1.2.3+x"), v("1.2.3"));
    EXPECT_FALSE(v("1.2.3+x") < v("1.2.3"));
    EXPECT_FALSE(v("1.2.3") < v("1.2.3+x"));
    EXPECT_EQ(v("1.2.3+a"), v("1.2.3+b"));
}

}  // namespace
}  // namespace pivora
