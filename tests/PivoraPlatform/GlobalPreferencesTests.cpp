/*
 * Points HOME at a temporary directory, writes the preferences file there and looks up single
 * keys. A missing file, key or valid JSON object gives no value, and a rewritten file takes effect
 * at the next lookup.
 */
#include <gtest/gtest.h>

#include "PivoraPlatform/GlobalPreferences.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora::platform {
namespace {

TEST(GlobalPreferences, ReadsTheFileAfreshOnEveryCall) {
    test::TemporaryDirectory home;
    test::ScopedEnvironment env;
    env.set("HOME", home.path().string());
    const auto file = home / "Library/Preferences/.GlobalPreferences.json";

    EXPECT_FALSE(globalPreferenceValue("com.apple.swipescrolldirection"));
    test::writeFile(file, R"({"com.apple.swipescrolldirection": false, "n": 1})");
    // A stored false is a value in its own right, distinct from an absent key.
    EXPECT_EQ(globalPreferenceValue("com.apple.swipescrolldirection"), nlohmann::json(false));
    EXPECT_EQ(globalPreferenceValue("n"), nlohmann::json(1));
    test::writeFile(file, R"({"com.apple.swipescrolldirection": true})");
    EXPECT_EQ(globalPreferenceValue("com.apple.swipescrolldirection"), nlohmann::json(true));
    // The key vanished with the rewrite, so nothing from the earlier content is remembered.
    EXPECT_FALSE(globalPreferenceValue("n"));
}

TEST(GlobalPreferences, DamagedFileGivesNoValue) {
    test::TemporaryDirectory home;
    test::ScopedEnvironment env;
    env.set("HOME", home.path().string());
    using namespace std::string_literals;
    // The last text is a complete object followed by a zero byte and more; it must be refused as a
    // whole. The s suffix keeps the bytes after the zero.
    for (const std::string& text : {""s, "[true]"s, "{\"k\": "s, "\xff\xfe"s, "{\"k\": 1}\0x"s}) {
        test::writeFile(home / "Library/Preferences/.GlobalPreferences.json", text);
        EXPECT_FALSE(globalPreferenceValue("k")) << text;
    }
}

}  // namespace
}  // namespace pivora::platform
