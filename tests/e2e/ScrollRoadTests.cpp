// One scroll event's road through the running application: devices arrive, their input is seen,
// each scroll is negated or not as its device and the user's choices say, and the menu, the
// status file and the CSV log show it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/AppFixture.hpp"
#include "support/SessionDevices.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora::e2e {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const json& kMouse = test::kWheelMouseRequest;
const json& kPad = test::kTrackpadRequest;

constexpr auto* value = &test::hidValueRequest;
constexpr auto* scroll = &test::scrollRequest;

const json kNegatedFields = {{"11", 1},  {"12", 0},  {"13", 0}, {"88", 0},
                             {"96", 12}, {"97", -3}, {"98", 0}, {"99", 0}};

class ScrollRoad : public AppFixture {
  protected:
    ScrollRoad() { presetPermissions(true, true); }

    // A wheel click right after the mouse's wheel moved.
    json mouseScroll(test::AppProcess& app) {
        ok(app, value(1, 1, 0x38, -1));
        return ok(app, scroll(0));
    }
    // A gesture right after the trackpad was touched.
    json padScroll(test::AppProcess& app) {
        ok(app, value(2, 1, 0x30, 3));
        return ok(app, scroll(1));
    }
};

TEST_F(ScrollRoad, EachDeviceScrollsItsOwnWay) {
    auto app = start();
    ok(*app, kMouse);
    ok(*app, kPad);
    ASSERT_TRUE(test::waitFor([&] {
        return statusFile().find(
                   R"(devices=["Wheel Mouse", "Magic Trackpad"] enabled=true systemNatural=true)") !=
               std::string::npos;
    })) << statusFile();

    EXPECT_EQ(mouseScroll(*app)["fields"], kNegatedFields);
    EXPECT_EQ(mouseScroll(*app)["doubles"], json({{"93", 1.25}, {"94", -0.0}, {"95", -0.0}}));
    auto reply = padScroll(*app);
    EXPECT_EQ(reply["fields"], scroll(1)["fields"]);
    EXPECT_EQ(reply["doubles"], scroll(1)["doubles"]);

    auto items = ok(*app, {{"cmd", "menu"}})["items"];
    const auto names = titles(items);
    const auto devices = std::find(names.begin(), names.end(), "Devices");
    ASSERT_NE(devices, names.end());
    EXPECT_EQ(*(devices + 1), "Magic Trackpad \u2014 Natural");
    EXPECT_EQ(*(devices + 2), "Wheel Mouse \u2014 Traditional");
    EXPECT_EQ(itemTitled(items, "Magic Trackpad \u2014 Natural")["toolTip"],
              "trackpad, Bluetooth LE, 1452:804:P1");
    EXPECT_EQ(itemTitled(items, "Wheel Mouse \u2014 Traditional")["toolTip"],
              "wheelMouse, ?, 1133:49:loc3");
    EXPECT_EQ(*(devices + 3), "");
    EXPECT_THAT(*(devices + 4), ::testing::StartsWith("Last scroll: Magic Trackpad ("));

    // The user wants the mouse natural too: the next wheel click passes unchanged.
    ok(*app, {{"cmd", "menu.click"}, {"path", {"Wheel Mouse \u2014 Traditional", "Natural"}}});
    EXPECT_EQ(mouseScroll(*app)["fields"], scroll(0)["fields"]);
    items = ok(*app, {{"cmd", "menu"}})["items"];
    const auto mouse = itemTitled(items, "Wheel Mouse \u2014 Natural (override)");
    ASSERT_TRUE(mouse.is_object()) << items;
    EXPECT_EQ(mouse["submenu"][1]["checked"], true);
    ok(*app, {{"cmd", "menu.click"},
              {"path", {"Wheel Mouse \u2014 Natural (override)", "Auto (Traditional for mouse)"}}});
    EXPECT_EQ(mouseScroll(*app)["fields"], kNegatedFields);

    // Switched off: nothing is touched.
    ok(*app, {{"cmd", "menu.click"}, {"path", {"Enabled"}}});
    EXPECT_EQ(mouseScroll(*app)["fields"], scroll(0)["fields"]);
    EXPECT_EQ(padScroll(*app)["fields"], scroll(1)["fields"]);
    ok(*app, {{"cmd", "menu.click"}, {"path", {"Enabled"}}});

    // The CSV log, switched on from the menu, gets one row per event.
    ok(*app, {{"cmd", "menu.click"},
              {"path", {"Record scroll-event log (local only) (~/Library/Logs)"}}});
    mouseScroll(*app);
    padScroll(*app);
    const auto csv = test::readFile(logsDir() / "events.csv");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3) << csv;
    EXPECT_THAT(csv, ::testing::HasSubstr(",\"Wheel Mouse\",wheelMouse,wheelActivity,"));
    EXPECT_THAT(csv, ::testing::HasSubstr(",\"Magic Trackpad\",trackpad,gestureActivity,"));

    // A device leaves: the status file follows.
    ok(*app, {{"cmd", "hid.remove"}, {"ref", 1}});
    ASSERT_TRUE(test::waitFor([&] {
        return statusFile().find(R"(devices=["Magic Trackpad"])") != std::string::npos;
    })) << statusFile();
}

TEST_F(ScrollRoad, TheSystemSettingIsFollowed) {
    test::writeFile(home / "Library/Preferences/.GlobalPreferences.json",
                    R"({"com.apple.swipescrolldirection": false})");
    auto app = start();
    ok(*app, kMouse);
    ok(*app, kPad);
    // Traditional system-wide: the mouse is left alone and the trackpad is turned round.
    EXPECT_EQ(mouseScroll(*app)["fields"], scroll(0)["fields"]);
    EXPECT_EQ(padScroll(*app)["fields"]["96"], 12);
    // Written off the main thread, so it may come a moment after the replies.
    EXPECT_TRUE(test::waitFor([&] {
        return statusFile().find("systemNatural=false\n") != std::string::npos;
    })) << statusFile();
    EXPECT_EQ(titles(ok(*app, {{"cmd", "menu"}})["items"]).at(1),
              "System natural scrolling: off (read-only)");
}

}  // namespace
}  // namespace pivora::e2e
