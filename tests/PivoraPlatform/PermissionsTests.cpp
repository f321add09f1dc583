#include <gtest/gtest.h>

#include "PivoraPlatform/Accessibility.hpp"
#include "PivoraPlatform/HIDManager.hpp"
#include "support/SessionFixture.hpp"

namespace pivora::platform {
namespace {

using json = nlohmann::json;

class Permissions : public SessionTest {
  protected:
    json prompts() { return session->state()["prompts"]; }
    std::filesystem::path systemFile() const { return home / "session/system.json"; }
};

TEST_F(Permissions, AccessibilityIsReadAfreshAndEachPromptIsRecorded) {
    EXPECT_FALSE(isProcessTrustedForAccessibility(false));
    EXPECT_EQ(prompts(), json::array());
    EXPECT_FALSE(isProcessTrustedForAccessibility(true));
    EXPECT_FALSE(isProcessTrustedForAccessibility(true));
    EXPECT_EQ(prompts(), json({"accessibility", "accessibility"}));

    // Another process (the settings) grants it: seen at the next call, with no prompt.
    auto file = json::parse(test::readFile(systemFile()));
    file["accessibility"] = true;
    test::writeFile(systemFile(), file.dump());
    EXPECT_TRUE(isProcessTrustedForAccessibility(true));
    EXPECT_EQ(prompts().size(), 2u);
}

TEST_F(Permissions, InputMonitoringIsUnknownUntilAskedAndAskedOnlyOnce) {
    EXPECT_EQ(hidCheckAccess(HIDRequestType::listenEvent), HIDAccessType::unknown);
    EXPECT_FALSE(hidRequestAccess(HIDRequestType::listenEvent));
    EXPECT_EQ(hidCheckAccess(HIDRequestType::listenEvent), HIDAccessType::denied);
    EXPECT_FALSE(hidRequestAccess(HIDRequestType::listenEvent));
    EXPECT_EQ(prompts(), json({"inputMonitoring"}));

    permit(false, true);
    EXPECT_EQ(hidCheckAccess(HIDRequestType::listenEvent), HIDAccessType::granted);
    EXPECT_TRUE(hidRequestAccess(HIDRequestType::listenEvent));
    EXPECT_EQ(hidCheckAccess(HIDRequestType::postEvent), HIDAccessType::unknown)
        << "posting events is the Accessibility permission";
}

TEST_F(Permissions, ADamagedOrPartialSystemFileReadsAsDefaults) {
    using namespace std::string_literals;
    for (const std::string& text :
         {""s, "[true]"s, "{\"accessibility\": "s, "\xff"s,
          R"({"accessibility": "yes", "inputMonitoring": 1, "prompts": 3})"s,
          "{\"accessibility\": true}\0"s}) {
        test::writeFile(systemFile(), text);
        EXPECT_FALSE(isProcessTrustedForAccessibility(false)) << text;
        EXPECT_EQ(hidCheckAccess(HIDRequestType::listenEvent), HIDAccessType::unknown) << text;
    }
    test::writeFile(systemFile(), R"({"accessibility": true, "loginItem": "bogus", "x": 1})");
    const auto state = session->state();
    EXPECT_EQ(state["accessibility"], true);
    EXPECT_EQ(state["loginItem"], "notRegistered");
}

TEST_F(Permissions, StateOutlivesTheSessionAndIsReadWithoutOne) {
    permit(true, true);
    HeadlessSession::end();
    EXPECT_TRUE(isProcessTrustedForAccessibility(false));
    EXPECT_EQ(hidCheckAccess(HIDRequestType::listenEvent), HIDAccessType::granted);
    session = &HeadlessSession::start();
    EXPECT_EQ(session->state()["inputMonitoring"], true);
}

TEST_F(Permissions, SystemCommandChangesTheStateAndMergesGlobalPreferences) {
    test::writeFile(home / "Library/Preferences/.GlobalPreferences.json",
                    R"({"com.apple.swipescrolldirection": true, "kept": 1})");
    auto reply = perform(
        {{"cmd", "system"},
         {"loginItem", "requiresApproval"},
         {"loginItemFailure", "Operation not permitted"},
         {"globalPreferences", {{"com.apple.swipescrolldirection", false}, {"added", "x"}}}});
    ASSERT_EQ(reply["ok"], true) << reply;
    EXPECT_EQ(reply["loginItem"], "requiresApproval");
    EXPECT_EQ(reply["loginItemFailure"], "Operation not permitted");
    EXPECT_EQ(reply["globalPreferences"],
              json({{"com.apple.swipescrolldirection", false}, {"added", "x"}, {"kept", 1}}));

    reply = perform({{"cmd", "system"},
                     {"loginItemFailure", nullptr},
                     {"globalPreferences", {{"added", nullptr}}}});
    EXPECT_TRUE(reply["loginItemFailure"].is_null());
    EXPECT_EQ(reply["loginItem"], "requiresApproval");
    EXPECT_FALSE(reply["globalPreferences"].contains("added"));
    EXPECT_EQ(json::parse(test::readFile(systemFile()))["loginItem"], "requiresApproval");
}

}  // namespace
}  // namespace pivora::platform
