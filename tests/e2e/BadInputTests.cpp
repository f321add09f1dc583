// Outside input the application must survive without losing what it owns: defaults of the wrong
// types, hostile device names, a logs folder it cannot write, a flood of events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include "e2e/AppFixture.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora::e2e {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The constructor runs before the test body, so the permissions are on disk before start().
class BadInput : public AppFixture {
  protected:
    BadInput() { presetPermissions(true, true); }
};

TEST_F(BadInput, DefaultsOfTheWrongTypes) {
    // Each value has a type its key does not expect. The deviceOverrides entry even holds a
    // plausible key and choice, but as a list instead of a dictionary.
    presetDefaults({{"automaticUpdates", {{"nested", 1}}},
                    {"lastUpdateAttempt", "yesterday"},
                    {"updateStatus", 42},
                    {"permissionPromptShown", json::array({true})},
                    {"diagnosticLog", "maybe"},
                    {"deviceOverrides", json::array({"1133:49:loc3", "natural"})},
                    {"diagnosticReportingEnabled", {{"on", true}}}});
    auto app = start();
    const auto items = ok(*app, {{"cmd", "menu"}})["items"];
    // The text "yesterday" is not taken as a date, so the menu shows that no check has been made.
    EXPECT_EQ(itemTitled(items, "  Not checked yet")["enabled"], false) << items;
    EXPECT_EQ(itemTitled(items, "Record scroll-event log (local only) (~/Library/Logs)")["checked"],
              false);
    ok(*app,
       {{"cmd", "hid.add"},
        {"ref", 1},
        {"properties",
         {{"Product", "Wheel Mouse"}, {"VendorID", 1133}, {"ProductID", 49}, {"LocationID", 3}}},
        {"elements", {{1, 0x38}}}});
    // The path names the device's submenu and then the entry in it. This stores an override while
    // the defaults still hold the malformed list.
    ok(*app, {{"cmd", "menu.click"}, {"path", {"Wheel Mouse \u2014 Traditional", "Natural"}}});
    ok(*app, {{"cmd", "quit"}});
    EXPECT_EQ(app->waitForExit(), 0);
    const auto stored =
        json::parse(test::readFile(home / "Library/Preferences/com.brivane.Pivora.json"));
    // The list has been replaced by a dictionary holding only the new choice. Its key joins
    // vendor, product and location: 1133, 49 and 3 give "1133:49:loc3".
    EXPECT_EQ(stored["deviceOverrides"], json({{"1133:49:loc3", "natural"}}));
}

TEST_F(BadInput, ALastUpdateAttemptCenturiesAhead) {
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // 300 years are 9,467,280,000 seconds, about 9.47e18 nanoseconds, which is more than a signed
    // 64-bit count can hold (about 9.22e18). Date arithmetic that converts carelessly would
    // overflow.
    presetDefaults({{"automaticUpdates", true},
                    {"lastUpdateAttempt", {{"$date", now + 300 * 365.25 * 86'400}}}});
    auto app = start();
    EXPECT_EQ(ok(*app, {{"cmd", "state"}})["ok"], true);
    EXPECT_FALSE(ok(*app, {{"cmd", "menu"}})["items"].empty());
    app->signal(SIGTERM);
    // Zero shows that the signal led to an orderly exit; a process killed by it would report 128 +
    // 15 = 143.
    EXPECT_EQ(app->waitForExit(), 0);
}

TEST_F(BadInput, ADeviceNameOfEveryHostileKind) {
    // Mixes characters that need escaping inside quotes, two raw control bytes and line breaks;
    // the long tail added next would expose a length limit.
    std::string name = "Quote\" Back\\slash \x01\x1f Line\nFeed\r Tab\t ";
    name += std::string(10'000, 'n');
    auto app = start();
    ok(*app, {{"cmd", "hid.add"},
              {"ref", 7},
              {"properties", {{"Product", name}, {"VendorID", 9}, {"ProductID", 9}}},
              {"elements", {{1, 0x38}}}});
    // The reply to hid.add does not promise that the status file is up to date, so the file is
    // polled.
    ASSERT_TRUE(test::waitFor([&] { return statusFile().find("Quote") != std::string::npos; }));
    const auto status = statusFile();
    // The first newline is also the last character, so the one inside the name was not written raw
    // and the status stays a single line.
    EXPECT_EQ(status.find('\n'), status.size() - 1);
    // Quote, backslash, newline, return and tab appear as escapes, while the bytes 0x01 and 0x1F
    // pass unchanged. The ordinary literal in the middle supplies those two as real bytes, which a
    // raw literal could not.
    EXPECT_THAT(status, ::testing::HasSubstr(R"(devices=["Quote\" Back\\slash )"
                                             "\x01\x1f"
                                             R"( Line\nFeed\r Tab\t )"));
    EXPECT_THAT(status, ::testing::EndsWith(std::string(10'000, 'n') +
                                            "\"] enabled=true systemNatural=true\n"));
    const auto items = ok(*app, {{"cmd", "menu"}})["items"];
    // The menu title carries the name unescaped and at full length. No LocationID was given, so
    // the identifier ends in loc0.
    EXPECT_EQ(itemTitled(items, name + " \u2014 Traditional")["toolTip"],
              "wheelMouse, ?, 9:9:loc0");
}

TEST_F(BadInput, ALogsFolderThatCannotBeWritten) {
    // A plain file where the logs folder belongs: no log, no status file, no CSV log.
    fs::create_directories(logsDir().parent_path());
    // With a plain file at this path, no directory can be created there and no file opened beneath
    // it.
    test::writeFile(logsDir(), "left from before\n");
    auto app = start();
    ok(*app, {{"cmd", "hid.add"},
              {"ref", 1},
              {"properties", {{"Product", "M"}}},
              {"elements", {{1, 0x38}}}});
    ok(*app, {{"cmd", "menu.click"},
              {"path", {"Record scroll-event log (local only) (~/Library/Logs)"}}});
    // The value still comes back negated, 1 as -1, so handling events does not depend on the log.
    EXPECT_EQ(ok(*app, {{"cmd", "scroll"}, {"fields", {{"11", 1}}}})["fields"]["11"], -1);
    const auto items = ok(*app, {{"cmd", "menu"}})["items"];
    // The click above could not open a log, so the item must not claim to be recording.
    EXPECT_EQ(itemTitled(items, "Record scroll-event log (local only) (~/Library/Logs)")["checked"],
              false);
    ok(*app, {{"cmd", "quit"}});
    EXPECT_EQ(app->waitForExit(), 0);
    // The file in the way is neither replaced nor written to.
    EXPECT_EQ(test::readFile(logsDir()), "left from before\n");
}

TEST_F(BadInput, AFloodOfScrollEvents) {
    auto app = start();
    ok(*app, {{"cmd", "hid.add"},
              {"ref", 1},
              {"properties", {{"Product", "M"}}},
              {"elements", {{1, 0x38}}}});
    ok(*app, {{"cmd", "menu.click"},
              {"path", {"Record scroll-event log (local only) (~/Library/Logs)"}}});
    for (int i = 0; i < 10'000; ++i) {
        // The value cycles from -3 to 3, so both signs and zero occur: i = 0 sends -3 and expects
        // 3, i = 3 sends 0.
        const auto reply = app->ask({{"cmd", "scroll"}, {"fields", {{"11", i % 7 - 3}}}});
        // ASSERT stops at the first wrong reply rather than reporting up to 10,000 of them.
        ASSERT_EQ(reply["fields"]["11"], -(i % 7 - 3)) << i;
    }
    EXPECT_TRUE(app->running());
    ok(*app, {{"cmd", "quit"}});
    EXPECT_EQ(app->waitForExit(), 0);
    const auto csv = test::readFile(logsDir() / "events.csv");
    // One line for each of the 10,000 events and one more. The count is taken after the exit, when
    // the process can no longer hold lines back in a buffer.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 10'001);
}

}  // namespace
}  // namespace pivora::e2e
