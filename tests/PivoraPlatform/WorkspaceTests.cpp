/*
 * Tests the desktop services, Workspace, RunningApplication and LoginItem, against a simulated
 * session. The fixtures supply the session; a test acts through the platform class and then
 * compares the session's recorded state, or changes that state with perform and reads it back
 * through the class.
 */
#include <gtest/gtest.h>

#include "PivoraPlatform/Application.hpp"
#include "PivoraPlatform/LoginItem.hpp"
#include "PivoraPlatform/RunningApplication.hpp"
#include "PivoraPlatform/Workspace.hpp"
#include "support/SessionFixture.hpp"

namespace pivora::platform {
namespace {

using json = nlohmann::json;

class WorkspaceTest : public SessionTest {};

TEST_F(WorkspaceTest, OpenedURLsAndFileLocationsAreRecordedInOrder) {
    auto& workspace = Workspace::shared();
    EXPECT_TRUE(workspace.open(
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"));
    EXPECT_TRUE(workspace.open("https://pivora.example/privacy"));
    // The folder name holds a space, a non-ASCII letter and a percent sign, all of which a file
    // URL must escape.
    test::writeFile(home / "Logs dir/ä%/app.log", "");
    EXPECT_TRUE(workspace.openFile(home / "Logs dir/ä%"));
    EXPECT_TRUE(workspace.openFile(home / "Logs dir/./ä%/app.log"));
    // A URL needs a scheme that starts with a letter: these are empty, without a colon, led by a
    // digit, and with nothing before the colon.
    for (const char* refused : {"", "no scheme here", "1http://x", ":x"})
        EXPECT_FALSE(workspace.open(refused)) << refused;
    EXPECT_FALSE(workspace.openFile(home / "missing"));

    // The space becomes %20, the two UTF-8 bytes of ä become %C3%A4 and the percent sign %25.
    // Below, the folder gets a trailing slash, the file does not, and the "./" is gone.
    const auto dir = "file://" + home.path().string() + "/Logs%20dir/%C3%A4%25";
    EXPECT_EQ(session->state()["openedURLs"],
              json({"x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
                    "https://pivora.example/privacy", dir + "/", dir + "/app.log"}));
}

// A plain TEST, so no fixture sets up a session for it.
TEST(WorkspaceWithoutSession, OpensNothing) {
    EXPECT_FALSE(Workspace::shared().open("https://pivora.example/"));
}

TEST_F(WorkspaceTest, AnEmptyBundleIdentifierMatchesNothing) {
    EXPECT_TRUE(RunningApplication::withBundleIdentifier("").empty());
    // This test program lies in no bundle, so its own socket names no application.
    EXPECT_TRUE(RunningApplication::withBundleIdentifier("com.brivane.Pivora").empty());
}

class LoginItemTest : public SessionTest {};

TEST_F(LoginItemTest, RegisterAndUnregisterChangeTheStatus) {
    auto item = LoginItem::mainApp();
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
    // The result holds an error only on failure, so a false value means success.
    EXPECT_FALSE(item.registerItem());
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);
    EXPECT_EQ(perform({{"cmd", "state"}})["loginItem"], "enabled");
    EXPECT_FALSE(item.unregisterItem());
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);

    // The same item object follows changes made in the session, so its status must be read anew on
    // each call.
    for (const auto& [text, status] : std::vector<std::pair<std::string, LoginItem::Status>>{
             {"requiresApproval", LoginItem::Status::requiresApproval},
             {"notFound", LoginItem::Status::notFound},
             {"enabled", LoginItem::Status::enabled}}) {
        ASSERT_EQ(perform({{"cmd", "system"}, {"loginItem", text}})["ok"], true);
        EXPECT_EQ(item.status(), status) << text;
    }
}

TEST_F(LoginItemTest, AnInjectedFailureIsReportedAndChangesNothing) {
    ASSERT_EQ(perform({{"cmd", "system"},
                       {"loginItem", "enabled"},
                       {"loginItemFailure", "Operation not permitted"}})["ok"],
              true);
    auto item = LoginItem::mainApp();
    // A braced list is evaluated left to right, so unregistering is tried first, then registering.
    // The status must be enabled after both.
    for (auto result : {item.unregisterItem(), item.registerItem()}) {
        ASSERT_TRUE(result);
        EXPECT_EQ(result->localizedDescription, "Operation not permitted");
    }
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);

    // A null clears the injected failure, and the same call then succeeds.
    ASSERT_EQ(perform({{"cmd", "system"}, {"loginItemFailure", nullptr}})["ok"], true);
    EXPECT_FALSE(item.unregisterItem());
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
}

}  // namespace
}  // namespace pivora::platform
