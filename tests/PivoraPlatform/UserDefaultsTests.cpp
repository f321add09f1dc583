/*
 * Exercises the UserDefaults store against a real JSON file in a temporary directory. Tests change
 * values through one store and then often open a second one on the same path, which can know only
 * what reached the disk. The cases cover persistence, damaged files, registered defaults, typed
 * reads, concurrent writers and text that is not valid UTF-8.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "PivoraPlatform/UserDefaults.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora::platform {
namespace {

using Json = nlohmann::json;

class UserDefaultsTest : public ::testing::Test {
  protected:
    // Must stay declared before file, whose initializer uses it: members are initialized in
    // declaration order.
    test::TemporaryDirectory dir;
    std::filesystem::path file = dir / "Library/Preferences/com.example.json";
};

TEST_F(UserDefaultsTest, ValuesSurviveAReopen) {
    {
        UserDefaults defaults(file);
        defaults.set("automaticUpdates", false);
        defaults.set("deviceOverrides", Json{{"1452:804:loc20", "natural"}});
        defaults.set("updateStatus", "Up to date");
        // The half second is exact in binary, so the date can be compared for equality after the
        // round trip.
        defaults.setDate("lastUpdateAttempt", 1'766'112'000.5);
        defaults.set("gone", 1);
        defaults.remove("gone");
    }
    UserDefaults reopened(file);
    EXPECT_EQ(reopened.object("automaticUpdates"), Json(false));
    EXPECT_EQ(reopened.object("deviceOverrides"), (Json{{"1452:804:loc20", "natural"}}));
    EXPECT_EQ(reopened.string("updateStatus"), "Up to date");
    EXPECT_EQ(reopened.date("lastUpdateAttempt"), 1'766'112'000.5);
    EXPECT_FALSE(reopened.object("gone"));
}

TEST_F(UserDefaultsTest, DamagedFileIsSetAsideAndAFreshOneBegins) {
    test::writeFile(file, "{\"automaticUpdates\": tru");
    UserDefaults defaults(file);
    ASSERT_TRUE(defaults.damagedFile());
    EXPECT_EQ(test::readFile(*defaults.damagedFile()), "{\"automaticUpdates\": tru");
    EXPECT_FALSE(defaults.object("automaticUpdates"));
    defaults.set("diagnosticLog", true);
    // The first store is still open here, so set has to reach the disk without waiting for the
    // destructor.
    EXPECT_EQ(UserDefaults(file).object("diagnosticLog"), Json(true));
    EXPECT_EQ(test::readFile(*defaults.damagedFile()), "{\"automaticUpdates\": tru");
}

TEST_F(UserDefaultsTest, ARecordThatIsNotADictionaryIsDamagedToo) {
    using namespace std::string_literals;
    // The s suffix keeps the embedded NUL and what follows it. As a plain C string the second text
    // would end at the NUL and be a valid dictionary.
    for (const std::string& text : {"[1, 2]"s, "{\"k\": 1}\0{}"s}) {
        test::writeFile(file, text);
        UserDefaults defaults(file);
        ASSERT_TRUE(defaults.damagedFile()) << text;
        EXPECT_EQ(test::readFile(*defaults.damagedFile()), text);
        // The damaged file is moved, not copied: nothing is left at the original path until a
        // value is stored.
        EXPECT_FALSE(std::filesystem::exists(file)) << text;
    }
}

TEST_F(UserDefaultsTest, RegisteredDefaultsLieBeneathStoredValuesAndAreNotWritten) {
    UserDefaults defaults(file);
    defaults.registerDefaults({{"automaticUpdates", true}, {"diagnosticReportingEnabled", false}});
    EXPECT_TRUE(defaults.boolean("automaticUpdates"));
    defaults.set("automaticUpdates", false);
    EXPECT_FALSE(defaults.boolean("automaticUpdates"));
    // Removing the stored value uncovers the registered one again rather than leaving false.
    defaults.remove("automaticUpdates");
    EXPECT_TRUE(defaults.boolean("automaticUpdates"));
    // Nothing is registered with this fresh store, so a value could come only from the file.
    EXPECT_FALSE(UserDefaults(file).object("diagnosticReportingEnabled"));
}

TEST_F(UserDefaultsTest, TypedReadsConvertLikeThePlatform) {
    UserDefaults defaults(file);
    struct Case {
        Json stored;
        bool asBool;
        double asNumber;
    };
    // Text is read as a boolean by its word but gives 0 as a number: "YES" is true and 0. Objects
    // and null give false and 0 instead of failing.
    const std::vector<Case> cases = {
        {true, true, 1},     {false, false, 0}, {0, false, 0},
        {1, true, 1},        {2.5, true, 2.5},  {"YES", true, 0},
        {"true", true, 0},   {"no", false, 0},  {Json::object(), false, 0},
        {nullptr, false, 0},
    };
    for (const auto& c : cases) {
        defaults.set("k", c.stored);
        EXPECT_EQ(defaults.boolean("k"), c.asBool) << c.stored;
        EXPECT_EQ(defaults.number("k"), c.asNumber) << c.stored;
    }
    EXPECT_FALSE(defaults.boolean("absent"));
    // Strings and dates are not converted: a stored 5 reads as absent through both.
    defaults.set("k", 5);
    EXPECT_FALSE(defaults.string("k"));
    EXPECT_FALSE(defaults.date("k"));
}

TEST_F(UserDefaultsTest, SafeFromManyThreadsAndEveryChangeIsKept) {
    UserDefaults defaults(file);
    std::vector<std::thread> threads;
    // Each thread counts its own key from 0 to 19, so the final values do not depend on
    // scheduling. If one thread's write dropped another's change, a key could end below 19 or be
    // missing.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i)
                defaults.set("k" + std::to_string(t), i);
        });
    }
    for (auto& thread : threads)
        thread.join();
    UserDefaults reopened(file);
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(reopened.number("k" + std::to_string(t)), 19);
}

TEST_F(UserDefaultsTest, InvalidTextIsStoredWithoutLosingTheFile) {
    UserDefaults defaults(file);
    defaults.set("ok", "fine");
    // By default nlohmann::json throws when it serializes invalid UTF-8. What matters here is that
    // the neighbouring key still reaches the file; how the bad text reads back is left open.
    defaults.set("bad", std::string("\xff"));
    EXPECT_EQ(UserDefaults(file).string("ok"), "fine");
}

TEST(UserDefaultsStandard, LivesInTheUsersPreferences) {
    test::ScopedEnvironment env;
    env.set("HOME", "/home/alice");
    EXPECT_EQ(UserDefaults::fileForDomain("com.brivane.Pivora"),
              "/home/alice/Library/Preferences/com.brivane.Pivora.json");
}

}  // namespace
}  // namespace pivora::platform
