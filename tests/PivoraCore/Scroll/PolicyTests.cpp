/*
 * Checks how the scroll direction of a device is settled. The device kind and the user's override
 * give a desired direction, and comparing that with the system setting tells whether events need a
 * flip. The store tests cover the overrides kept as a map in the user defaults: how malformed data
 * loads, and what each set writes back to the file. The last test reads the system setting from a
 * preferences file in a temporary home.
 */
#include <gtest/gtest.h>

#include "PivoraCore/Scroll/OverrideStore.hpp"
#include "PivoraCore/Scroll/Policy.hpp"
#include "PivoraCore/Scroll/SystemScrollPref.hpp"
#include "PivoraPlatform/UserDefaults.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora {
namespace {

using nlohmann::json;
using Kinds = std::vector<DeviceKind>;

// Kinds that scroll traditionally by default; an unknown device is treated like a wheel mouse.
const Kinds kWheels = {DeviceKind::wheelMouse, DeviceKind::unknown};
// Kinds that scroll naturally by default.
const Kinds kGestures = {DeviceKind::magicMouse, DeviceKind::trackpad};
const Kinds kAll = {DeviceKind::wheelMouse, DeviceKind::magicMouse, DeviceKind::trackpad,
                    DeviceKind::unknown};

// One row holds for every kind in its list, so the eight rows check 24 combinations.
struct FlipRow {
    bool systemNatural;
    Kinds kinds;
    OverrideMode override;
    ScrollDirection desired;
    bool flip;
};

TEST(Policy, FlipTable) {
    using D = ScrollDirection;
    using O = OverrideMode;
    // Under automatic the kind decides; an explicit override gives the same result for all four
    // kinds. A flip is due exactly when the desired direction differs from the system's: natural
    // system and traditional wish is true, natural and natural is false.
    const FlipRow rows[] = {
        {true, kWheels, O::automatic, D::traditional, true},
        {true, kGestures, O::automatic, D::natural, false},
        {false, kWheels, O::automatic, D::traditional, false},
        {false, kGestures, O::automatic, D::natural, true},
        {true, kAll, O::natural, D::natural, false},
        {true, kAll, O::traditional, D::traditional, true},
        {false, kAll, O::natural, D::natural, true},
        {false, kAll, O::traditional, D::traditional, false},
    };
    for (const auto& row : rows) {
        for (DeviceKind kind : row.kinds) {
            SCOPED_TRACE(std::string(rawValue(kind)) + " " + std::string(rawValue(row.override)) +
                         (row.systemNatural ? " on natural" : " on traditional"));
            // The computed direction, not the row's, goes into needsFlip, so both steps are tested
            // as the chain they form.
            const ScrollDirection desired = Policy::desired(kind, row.override);
            EXPECT_EQ(desired, row.desired);
            EXPECT_EQ(Policy::needsFlip(desired, row.systemNatural), row.flip);
        }
    }
    EXPECT_EQ(Policy::defaultDirection(DeviceKind::unknown), ScrollDirection::traditional);
    EXPECT_EQ(Policy::defaultDirection(DeviceKind::magicMouse), ScrollDirection::natural);
}

// Parsing is exact: other capitals, a trailing space or an empty text name no mode. The stored
// word for automatic is "auto", so the enumerator's own name is refused too.
TEST(OverrideMode, RawValuesRoundTripAndUnknownTextsNameNoMode) {
    EXPECT_EQ(allOverrideModes, (std::array{OverrideMode::automatic, OverrideMode::natural,
                                            OverrideMode::traditional}));
    for (OverrideMode mode : allOverrideModes)
        EXPECT_EQ(overrideMode(rawValue(mode)), mode);
    EXPECT_EQ(rawValue(OverrideMode::automatic), "auto");
    for (const char* text : {"", "Natural", "automatic", "natural ", "reverse"})
        EXPECT_FALSE(overrideMode(text)) << text;
}

class OverrideStoreTest : public ::testing::Test {
  protected:
    // Opened at first use and then kept, so all stores of one test work on the same instance.
    platform::UserDefaults& defaults() {
        if (!defaults_) defaults_.emplace(home / "prefs.json");
        return *defaults_;
    }
    // What the next process would read back from the file.
    std::optional<json> storedAfterRestart() {
        // A second instance on the same file sees only what was written to disk, so a set that
        // stayed in memory would show up here.
        return platform::UserDefaults(home / "prefs.json").object(OverrideStore::kStoreKey);
    }

    // Declared before defaults_, so the directory outlives the object whose file lies in it.
    test::TemporaryDirectory home;
    std::optional<platform::UserDefaults> defaults_;
};

// Two kinds of bad entry are told apart. A text that names no mode costs only its own entry, so
// {"a": "natural", "b": "sideways"} keeps a. A value that is not a text discards the whole map, so
// with "b": 1 even a is lost.
TEST_F(OverrideStoreTest, LoadsOnlyAWellFormedMap) {
    using O = OverrideMode;
    const std::pair<const char*, std::map<std::string, O, std::less<>>> cases[] = {
        {R"({"a": "natural", "b": "traditional"})", {{"a", O::natural}, {"b", O::traditional}}},
        {R"({"a": "natural", "b": "sideways"})", {{"a", O::natural}}},
        {R"({"a": "natural", "b": "Natural"})", {{"a", O::natural}}},
        {R"({"a": "auto"})", {{"a", O::automatic}}},
        {R"({"a": "natural", "b": 1})", {}},
        {R"({"a": "natural", "b": null})", {}},
        {R"({"a": "natural", "b": {"$date": 5}})", {}},
        {R"({"a": "natural", "b": ["natural"]})", {}},
        {R"({})", {}},
        {R"(["natural"])", {}},
        {R"("natural")", {}},
        {R"(true)", {}},
        {R"(null)", {}},
    };
    for (const auto& [stored, expected] : cases) {
        defaults().set(OverrideStore::kStoreKey, json::parse(stored));
        // A new store for each case, so that it loads what was just stored.
        OverrideStore store(defaults());
        EXPECT_EQ(store.cache(), expected) << stored;
    }
    // An absent key is a case apart from the stored null above; both give an empty cache.
    defaults().remove(OverrideStore::kStoreKey);
    EXPECT_TRUE(OverrideStore(defaults()).cache().empty());
}

// mode() does not tell a stored "auto" from a missing entry, although the cache keeps the two
// apart.
TEST_F(OverrideStoreTest, ModeIsAutomaticWithoutAnEntry) {
    defaults().set(OverrideStore::kStoreKey, json{{"a", "traditional"}, {"b", "auto"}});
    OverrideStore store(defaults());
    EXPECT_EQ(store.mode("a"), OverrideMode::traditional);
    EXPECT_EQ(store.mode("b"), OverrideMode::automatic);
    EXPECT_EQ(store.mode("c"), OverrideMode::automatic);
}

struct SetCase {
    const char* name;
    // Without a value the key is removed before the store is built.
    std::optional<json> stored;
    // Mode first, then key, the argument order of OverrideStore::set.
    std::vector<std::pair<OverrideMode, std::string>> sets;
    json expected;
};

// A set replaces the stored map with the cache instead of merging into it, so whatever loading
// dropped disappears from the file at the first set, whichever key that set names.
TEST_F(OverrideStoreTest, EverySetWritesTheWholeCache) {
    using O = OverrideMode;
    // In the first case {"a": "natural", "b": 1} loads as empty, so setting k leaves k alone. In
    // the third, auto for the absent k changes nothing in the cache, yet the write drops
    // "sideways". Setting auto erases a key, while an "auto" that was loaded is kept and written
    // back.
    const SetCase cases[] = {
        {"a discarded map is replaced at the first set",
         json{{"a", "natural"}, {"b", 1}},
         {{O::traditional, "k"}},
         json{{"k", "traditional"}}},
        {"stored auto entries are written back",
         json{{"a", "auto"}},
         {{O::natural, "k"}},
         json{{"a", "auto"}, {"k", "natural"}}},
        {"auto for a key without an override still rewrites",
         json{{"a", "natural"}, {"b", "sideways"}},
         {{O::automatic, "k"}},
         json{{"a", "natural"}}},
        {"auto removes the key", json{{"a", "natural"}}, {{O::automatic, "a"}}, json::object()},
        {"nothing stored before",
         std::nullopt,
         {{O::natural, "1452:804:loc20"}},
         json{{"1452:804:loc20", "natural"}}},
        {"the last set of a key wins",
         std::nullopt,
         {{O::natural, "k"}, {O::traditional, "k"}, {O::natural, "j"}},
         json{{"j", "natural"}, {"k", "traditional"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored) {
            defaults().set(OverrideStore::kStoreKey, *c.stored);
        } else {
            // All cases share one defaults object, so the map of the previous case would otherwise
            // still be there.
            defaults().remove(OverrideStore::kStoreKey);
        }
        OverrideStore store(defaults());
        for (const auto& [mode, key] : c.sets)
            store.set(mode, key);
        // Checked twice: in the live defaults and as read anew from the file.
        EXPECT_EQ(defaults().object(OverrideStore::kStoreKey), c.expected);
        EXPECT_EQ(storedAfterRestart(), c.expected);
    }
}

// The store rewrites its own entry in full, but that must not touch its neighbours in the same
// defaults.
TEST_F(OverrideStoreTest, OtherKeysOfTheDefaultsAreLeftAlone) {
    defaults().set("automaticUpdates", false);
    OverrideStore store(defaults());
    store.set(OverrideMode::natural, "k");
    EXPECT_EQ(defaults().object("automaticUpdates"), json(false));
    EXPECT_EQ(OverrideStore(defaults()).mode("k"), OverrideMode::natural);
}

// Only false and a numeric zero, 0 or 0.0, turn natural scrolling off. A missing file, broken
// JSON, a root that is not an object and values of other types all read as natural, and so does 2.
TEST(SystemScrollPref, BooleansAndZeroOrOneCountOthersReadAsNatural) {
    test::TemporaryDirectory home;
    test::ScopedEnvironment env;
    // Has to precede the first isNatural(), which would otherwise look in the real home directory.
    env.set("HOME", home.path().string());
    const auto file = home / "Library/Preferences/.GlobalPreferences.json";

    EXPECT_TRUE(SystemScrollPref::isNatural()) << "no preferences file";
    const std::pair<const char*, bool> cases[] = {
        {R"({})", true},
        {R"({"com.apple.swipescrolldirection": true})", true},
        {R"({"com.apple.swipescrolldirection": false})", false},
        {R"({"com.apple.swipescrolldirection": 0})", false},
        {R"({"com.apple.swipescrolldirection": 0.0})", false},
        {R"({"com.apple.swipescrolldirection": 1})", true},
        {R"({"com.apple.swipescrolldirection": 2})", true},
        {R"({"com.apple.swipescrolldirection": "NO"})", true},
        {R"({"com.apple.swipescrolldirection": null})", true},
        {R"({"com.apple.swipescrolldirection": [false]})", true},
        {R"({"com.apple.swipescrolldirection": {"v": false}})", true},
        {R"({"other": false})", true},
        {R"([false])", true},
        {R"({"com.apple.swipescrolldirection": fal)", true},
    };
    // The file changes between calls and the answer has to follow, so isNatural() must not keep an
    // earlier result.
    for (const auto& [text, natural] : cases) {
        test::writeFile(file, text);
        EXPECT_EQ(SystemScrollPref::isNatural(), natural) << text;
    }
}

}  // namespace
}  // namespace pivora
