#include <gtest/gtest.h>

#include "support/TemporaryDirectory.hpp"
#include "update-library/BuiltinConfiguration.hpp"

namespace brivane::update {
namespace {

// The product library embeds the build settings' files byte for byte.
TEST(BuiltinConfiguration, EmbedsTheBuildSettings) {
    EXPECT_EQ(builtin::base_url(), PRODUCT_BASE_URL);
    EXPECT_EQ(builtin::trusted_key(), pivora::test::readFile(PRODUCT_PUBLIC_KEY));
    EXPECT_EQ(builtin::root_certificates(), pivora::test::readFile(PRODUCT_CA_BUNDLE));
    EXPECT_EQ(builtin::app_id, "pivora");
    EXPECT_EQ(builtin::os, "macos");
    EXPECT_EQ(builtin::arch, "universal");
}

}  // namespace
}  // namespace brivane::update
