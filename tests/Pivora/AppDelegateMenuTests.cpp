// The status menu, rebuilt on every opening, and the actions behind its items.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "AppDelegateFixture.hpp"
#include "PivoraBuildConfig.hpp"
#include "PivoraPlatform/Menu.hpp"
#include "PivoraPlatform/MenuItem.hpp"
#include "PivoraPlatform/RunLoop.hpp"
#include "PivoraPlatform/StatusItem.hpp"
#include "support/FileOpens.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora::test {
namespace {

using nlohmann::json;
using platform::RunLoop;
using namespace std::chrono_literals;

// With both permissions granted no warning rows stand at the top, so the positions are fixed: 0 is
// "Enabled", 4 the first device row, 6 the login item, 9 automatic updates, 11 the Diagnostics
// submenu and 12 the scroll-event log. The tests below index into the menu by these numbers, so an
// item added or moved here shifts them too.
TEST_F(AppDelegateTest, MenuWithEverythingGrantedAndNothingSeen) {
    permit(true, true);
    launch();
    const auto items = menu();
    EXPECT_EQ(titles(items),
              (std::vector<std::string>{
                  "Enabled", "System natural scrolling: on (read-only)", "", "Devices",
                  "  none detected", "", "Launch at Login", "", "Check for Updates\u2026",
                  "Automatic updates", "  Not checked yet", "Diagnostics",
                  "Record scroll-event log (local only) (~/Library/Logs)", "Quit Pivora"}));
    EXPECT_EQ(items[0]["checked"], true);
    // Rows 1 and 10 only inform, so they have to be disabled.
    EXPECT_EQ(items[1]["enabled"], false);
    EXPECT_EQ(items[6]["checked"], false);
    EXPECT_EQ(items[9]["checked"], true);
    EXPECT_EQ(items[10]["enabled"], false);
    EXPECT_EQ(
        titles(items[11]["submenu"]),
        (std::vector<std::string>{"Send anonymous problem reports", "What would be sent\u2026",
                                  "Open log folder", "Privacy information\u2026"}));
    EXPECT_EQ(items[13]["keyEquivalent"], "q");
    EXPECT_EQ(items[13]["action"], "terminate:");
}

// The menu asks for both permissions and the login item; the session's file is read once for
// all three, and again at the next opening.
TEST_F(AppDelegateTest, AnOpeningOfTheMenuReadsTheSystemStateOnce) {
    permit(true, false);
    launch();
    const auto systemFile = home / "session/system.json";
    // The watch begins after launch(), so that the reads of the start-up are not counted.
    FileOpens opens({systemFile.parent_path()});
    ASSERT_TRUE(opens.watching());
    EXPECT_EQ(titles(menu()).at(0), "\u26a0\ufe0e Open Input Monitoring settings\u2026");
    EXPECT_EQ(opens.take(systemFile), 1);
    permit(true, true);
    // The opens made while the permissions were changed are taken and dropped, which leaves the
    // next count to the menu alone.
    opens.take();
    EXPECT_EQ(titles(menu()).at(0), "Enabled");
    EXPECT_EQ(opens.take(systemFile), 1);
}

// Other requests that ask several times are served from one read too: a mouse arriving writes
// the status line, which asks for both permissions, and a click on Launch at Login asks for the
// item's status, registers it and marks the menu item.
TEST_F(AppDelegateTest, OtherRequestsReadTheSystemStateOnceToo) {
    permit(true, true);
    auto& app = launch();
    const auto systemFile = home / "session/system.json";
    FileOpens opens({systemFile.parent_path()});
    ASSERT_TRUE(opens.watching());
    const struct {
        const char* name;
        json request;
    } rows[] = {
        {"a mouse arriving",
         {{"cmd", "hid.add"},
          {"ref", 5},
          {"properties",
           {{"Product", "Wheel Mouse"}, {"VendorID", 1133}, {"ProductID", 1}, {"LocationID", 5}}},
          {"elements", {{1, 0x38}}}}},
        {"Launch at Login clicked", {{"cmd", "menu.click"}, {"path", {"Launch at Login"}}}},
    };
    // Each row starts from an empty count. Work that a request leaves to the main loop has to run
    // before the opens are taken, so that the count of 1 covers the request and all it started.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        opens.take();
        const auto reply = perform(row.request);
        ASSERT_EQ(reply["ok"], true) << reply;
        RunLoop::main().runUntilIdle();
        EXPECT_EQ(opens.take(systemFile), 1);
    }
    // A count of 1 would not show that the requests had their effect, so the connected mouse, its
    // name in the status line and the registered login item are checked as well.
    EXPECT_EQ(app.engine().attributor().connected().size(), 1u);
    EXPECT_NE(statusFile().find(R"(devices=["Wheel Mouse"])"), std::string::npos) << statusFile();
    EXPECT_EQ(sessionState()["loginItem"], "enabled");
}

// A missing permission puts rows above the usual ones: here a link to its settings, a disabled
// summary and a separator, which move "Enabled" from position 0 to 3. With both missing there are
// two links, Accessibility first.
TEST_F(AppDelegateTest, MenuNamesTheMissingPermission) {
    permit(true, false);
    launch();
    auto items = menu();
    EXPECT_EQ(titles(items).at(0), "\u26a0\ufe0e Open Input Monitoring settings\u2026");
    EXPECT_EQ(items[1]["title"], "  Accessibility: granted   Input Monitoring: MISSING");
    EXPECT_EQ(items[1]["enabled"], false);
    EXPECT_EQ(items[2]["separator"], true);
    EXPECT_EQ(items[3]["title"], "Enabled");

    // The permissions change without a new launch and without the clock moving, so the new rows
    // can come only from rebuilding the menu at the next opening.
    permit(false, false);
    items = menu();
    EXPECT_EQ(titles(items).at(0), "\u26a0\ufe0e Open Accessibility settings\u2026");
    EXPECT_EQ(titles(items).at(1), "\u26a0\ufe0e Open Input Monitoring settings\u2026");
    // The URLs are compared as a whole list, so each click has to open exactly one settings page,
    // in the order of the clicks.
    click({"\u26a0\ufe0e Open Accessibility settings\u2026"});
    click({"\u26a0\ufe0e Open Input Monitoring settings\u2026"});
    EXPECT_EQ(
        sessionState()["openedURLs"],
        json({"x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
              "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent"}));
}

// The automatic-check timers on the main run loop: one-shots with an interval (the start-up
// check is a block without one).
int automaticCheckTimers() {
    int count = 0;
    for (const auto& entry : RunLoop::main().scheduled())
        count += !entry.repeats && entry.interval > std::chrono::nanoseconds::zero();
    return count;
}

// Each switch turns its setting over and back, and its check mark follows. "Automatic updates"
// also stops the pending automatic check and arms a new one.
TEST_F(AppDelegateTest, SwitchesTurnTheirSettingsOverAndBack) {
    // The marks below are read at fixed positions, which hold only while no permission is missing.
    permit(true, true);
    auto& app = launch();
    // Each row reads a switch from two sides: `mark` from the menu's reply and `setting` from the
    // object that owns the state. The lambdas refer to `app`, so the delegate must not be launched
    // again within this test.
    const struct Switch {
        const char* name;
        std::vector<std::string> path;
        std::function<json(const json& items)> mark;
        std::function<bool()> setting;
        bool initially;
    } switches[] = {
        {"Enabled",
         {"Enabled"},
         [](const json& items) { return items[0]["checked"]; },
         [&] { return app.engine().enabled(); },
         true},
        {"automatic updates",
         {"Automatic updates"},
         [](const json& items) { return items[9]["checked"]; },
         [&] {
             const bool on = app.updates().defaults().boolean("automaticUpdates");
             // This runs at each reading of the setting: on at first with one timer, off with
             // none, on again with one. A timer left behind by the switch would make the last
             // count 2.
             EXPECT_EQ(automaticCheckTimers(), on ? 1 : 0) << "the timer follows the switch";
             return on;
         },
         true},
        {"scroll-event log",
         {"Record scroll-event log (local only) (~/Library/Logs)"},
         [](const json& items) { return items[12]["checked"]; },
         [&] {
             const bool on = app.engine().log().isOn();
             EXPECT_EQ(defaults.boolean("diagnosticLog"), on) << "the stored switch follows";
             return on;
         },
         false},
        {"problem reports",
         {"Diagnostics", "Send anonymous problem reports"},
         [](const json& items) { return items[11]["submenu"][0]["checked"]; },
         [&] { return diagnostics->isOptedIn(); },
         false},
    };
    for (const auto& control : switches) {
        SCOPED_TRACE(control.name);
        EXPECT_EQ(control.setting(), control.initially);
        EXPECT_EQ(control.mark(menu()), control.initially);
        // A switch that starts on goes through false and then true, one that starts off through
        // true and then false. Each row thus ends where it began, and a fresh menu() is needed
        // after each click because the check mark is set when the menu is built.
        for (const bool expected : {!control.initially, control.initially}) {
            click(control.path);
            EXPECT_EQ(control.setting(), expected);
            EXPECT_EQ(control.mark(menu()), expected);
        }
    }
}

TEST_F(AppDelegateTest, ALogThatCannotBeOpenedStaysOffAndIsStoredOff) {
    permit(true, true);
    auto& app = launch();
    // Writing a file below events.csv makes that name a directory, so the log cannot be opened
    // there as a file. It has to be in place before the click, which is when the opening is tried.
    writeFile(home / "Library/Logs/Pivora/events.csv/blocker", "a directory in the way");
    click({"Record scroll-event log (local only) (~/Library/Logs)"});
    EXPECT_FALSE(app.engine().log().isOn());
    // The stored object itself is compared, so the key has to hold an explicit false, as the next
    // launch follows what is stored.
    EXPECT_EQ(defaults.object("diagnosticLog"), json(false));
    EXPECT_EQ(menu()[12]["checked"], false);
}

// Only an enabled login item is checked, and the switch unregisters only that one: one waiting
// for approval or not found is registered like one not registered at all.
TEST_F(AppDelegateTest, TheLoginItemSwitchFollowsItsStatus) {
    permit(true, true);
    launch();
    const struct {
        const char* status;
        bool checked;
        const char* afterClick;
    } rows[] = {{"notRegistered", false, "enabled"},
                {"enabled", true, "notRegistered"},
                {"requiresApproval", false, "enabled"},
                {"notFound", false, "enabled"}};
    // The status is changed behind the running delegate, and neither a relaunch nor a tick comes
    // between, so the menu has to ask for it anew at each opening. For "requiresApproval" the item
    // is unchecked, the click registers it, and the next opening shows it checked.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status);
        ASSERT_EQ(perform({{"cmd", "system"}, {"loginItem", row.status}})["ok"], true);
        EXPECT_EQ(menu()[6]["checked"], row.checked);
        click({"Launch at Login"});
        EXPECT_EQ(sessionState()["loginItem"], row.afterClick);
        EXPECT_EQ(menu()[6]["checked"], std::string(row.afterClick) == "enabled");
    }
    EXPECT_TRUE(sessionState()["alerts"].empty());
}

TEST_F(AppDelegateTest, ARefusedLoginItemSwitchShowsTheReason) {
    permit(true, true);
    launch();
    // The session now refuses the change with this text. The alert has to carry it unchanged under
    // the menu item's title, and the status has to stay "notRegistered".
    ASSERT_EQ(perform({{"cmd", "system"}, {"loginItemFailure", "Operation not permitted"}})["ok"],
              true);
    click({"Launch at Login"});
    const auto state = sessionState();
    ASSERT_EQ(state["alerts"].size(), 1u);
    EXPECT_EQ(state["alerts"][0]["message"], "Launch at Login");
    EXPECT_EQ(state["alerts"][0]["informativeText"], "Operation not permitted");
    EXPECT_EQ(state["loginItem"], "notRegistered");
}

TEST_F(AppDelegateTest, PendingReportsAlertAndTheLinks) {
    permit(true, true);
    launch();
    click({"Diagnostics", "What would be sent\u2026"});
    click({"Diagnostics", "Open log folder"});
    click({"Diagnostics", "Privacy information\u2026"});
    // One snapshot is taken after all three clicks, so the lists also prove what did not happen:
    // one alert and one activation in total, and two opened URLs in click order.
    const auto state = sessionState();
    ASSERT_EQ(state["alerts"].size(), 1u);
    EXPECT_EQ(state["alerts"][0]["message"], "Problem reports (off unless you turn them on)");
    // The closing [] is the queue printed as an empty JSON array, since nothing has been recorded
    // in this test.
    EXPECT_EQ(state["alerts"][0]["informativeText"],
              "Reports contain only: app version, macOS version, CPU type, a problem code, a "
              "short technical detail, a count and the hour. Never keyboard input, mouse "
              "movement, browsing, device names or serial numbers, or any identifier. Currently "
              "queued:\n\n[]");
    EXPECT_EQ(state["activations"], json::parse(R"([{"ignoringOtherApps": true}])"));
    const auto logs = "file://" + (home / "Library/Logs/Pivora").string() + "/";
    EXPECT_EQ(state["openedURLs"], json({logs, build::kPrivacyUrl}));
}

TEST_F(AppDelegateTest, OverridesComeFromWellFormedItemsOnly) {
    permit(true, true);
    auto& app = launch();
    // The key of an override is made of the vendor, product and location numbers given here, which
    // yields "1133:49271:loc7" below. The main loop has to run before the menu can list the
    // device.
    ASSERT_TRUE(session->addDevice(
        1,
        {{"Product", "Wheel Mouse"}, {"VendorID", 1133}, {"ProductID", 49271}, {"LocationID", 7}},
        std::vector<platform::HIDElement>{{1, 0x38}}));
    RunLoop::main().runUntilIdle();
    const std::string device = "Wheel Mouse \u2014 Traditional";
    auto items = menu();
    // The device takes the place of "none detected" at position 4. The title names the mode in
    // effect, Traditional, while the submenu checks Auto, because no override exists yet.
    ASSERT_EQ(items[4]["title"], device) << items;
    EXPECT_EQ(items[4]["toolTip"], "wheelMouse, ?, 1133:49271:loc7");
    EXPECT_EQ(titles(items[4]["submenu"]),
              (std::vector<std::string>{"Auto (Traditional for mouse)", "Natural", "Traditional"}));
    EXPECT_EQ(items[4]["submenu"][0]["checked"], true);

    click({device, "Natural"});
    EXPECT_EQ(app.engine().overrides().mode("1133:49271:loc7"), OverrideMode::natural);
    // The title changes with the mode, so the menu is fetched again and the last click of this
    // test needs the new title in its path.
    items = menu();
    EXPECT_EQ(items[4]["title"], "Wheel Mouse \u2014 Natural (override)");
    EXPECT_EQ(items[4]["submenu"][1]["checked"], true);

    // Items whose represented object has any other shape change nothing.
    auto& statusMenu = *app.statusItem()->menu();
    // Opening rebuilds the items, so it has to come before the reference to `autoItem` is taken.
    // The loop below must not call menu() or click(), which would open the menu again and replace
    // that item.
    statusMenu.prepareToOpen();
    auto& autoItem = *statusMenu.items()[4]->submenu()->items()[0];
    // The accepted shape is an array of exactly two strings, the key and a known mode in lower
    // case; each value here breaks one part of that. The Natural override set before makes a
    // mistake visible, since an accepted "auto" would remove it.
    for (const json& hostile :
         {json(nullptr), json("1133:49271:loc7"), json(7), json({"1133:49271:loc7"}),
          json({"1133:49271:loc7", "auto", "x"}), json({"1133:49271:loc7", "Auto"}),
          json({1, "auto"}), json::object({{"key", "auto"}})}) {
        autoItem.setRepresentedObject(hostile);
        // The action has to run and return true, so the unchanged mode comes from the check of the
        // object and not from an item that did nothing.
        EXPECT_TRUE(autoItem.performAction());
        EXPECT_EQ(app.engine().overrides().mode("1133:49271:loc7"), OverrideMode::natural)
            << hostile;
    }
    click({"Wheel Mouse \u2014 Natural (override)", "Auto (Traditional for mouse)"});
    // Choosing Auto removes the entry instead of storing a mode, which leaves the overrides empty.
    EXPECT_TRUE(app.engine().overrides().cache().empty());
}

}  // namespace
}  // namespace pivora::test
