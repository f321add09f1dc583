/*
 * Checks the order of version texts, first along a rising chain and then for texts that are no
 * version. Both tests compare through order(), which turns each text into a version first, so
 * malformed texts can be compared too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/VersionOrder.hpp"

namespace brivane::update {
namespace {

std::strong_ordering order(const std::string& a, const std::string& b) {
    return compare_versions(version_or_zero(a), version_or_zero(b));
}

TEST(VersionOrder, StrictlyIncreasingChain) {
    const std::vector<std::string> chain = {
        "0.0.1",
        "1.0.0-alpha",
        "1.0.0-alpha.1",
        "1.0.0-alpha.beta",
        "1.0.0-beta",
        "1.0.0-beta.2",
        "1.0.0-beta.11",
        "1.0.0-rc.1",
        "1.0.0",
        "1.0.0+build.1",
        "1.0.0+build.2",
        "1.0.1",
        "1.9.0",
        "1.10.0",
        "2.0.0",
        // Pre-release numbers past 64 bits still order as numbers.
        "3.0.0-99999999999999999999",
        "3.0.0-100000000000000000000",
        "3.0.0-a",
    };
    // Every pair is compared both ways and with itself; the expected result is the order of the
    // indexes, so "1.9.0" at 12 must be less than "1.10.0" at 13.
    for (std::size_t i = 0; i < chain.size(); ++i)
        for (std::size_t j = 0; j < chain.size(); ++j)
            EXPECT_EQ(order(chain[i], chain[j]), i <=> j) << chain[i] << " vs " << chain[j];
}

TEST(VersionOrder, TextsThatAreNoVersionCountAsZero) {
    for (const char* text : {"1.2", "", "v1.0.0", "1.0.0 ", "01.0.0", "banana"}) {
        EXPECT_EQ(order(text, "0.0.0"), std::strong_ordering::equal) << text;
        EXPECT_EQ(order(text, "0.0.1-rc.1"), std::strong_ordering::less) << text;
    }
    // Equal only when build metadata agrees as well.
    EXPECT_EQ(order("1.2.3+a", "1.2.3+a"), std::strong_ordering::equal);
    // Only inequality is asked here; the chain above fixes the direction.
    EXPECT_NE(order("1.2.3+a", "1.2.3"), std::strong_ordering::equal);
}

}  // namespace
}  // namespace brivane::update
