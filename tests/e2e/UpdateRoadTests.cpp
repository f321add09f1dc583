// An update from end to end: the signed test bundle at 1.0.0, the test update server on loopback
// serving a signed 1.0.1, "Check for Updates…" clicked; the bundle is replaced once the user is
// idle and the relaunched 1.0.1 answers on its own socket. An unsigned running copy refuses it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "Pivora/ReleasePackage.hpp"
#include "e2e/AppFixture.hpp"
#include "pivora-session/SessionClient.hpp"
#include "support/RunProgram.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/TestHttpsServer.hpp"

namespace pivora::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::Contains;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The seven kinds of input that count for idle time.
constexpr int kInputTypes[] = {22, 5, 1, 3, 25, 10, 6};

const char* const kCheck = "Check for Updates\u2026";

class UpdateRoad : public AppFixture {
  protected:
    UpdateRoad() : AppFixture(PIVORA_TEST_BUNDLE) {
        presetPermissions(true, true);
        presetDefaults({{"automaticUpdates", false}});  // only the click checks
        serveRelease("1.0.1");
    }

    // A signed bundle of `version`, zipped and published with a signed manifest.
    void serveRelease(const std::string& version) {
        const auto newer = home / "release/Pivora.app";
        fs::create_directories(newer.parent_path());
        fs::copy(PIVORA_TEST_BUNDLE, newer, fs::copy_options::recursive);
        auto plist = test::readFile(newer / "Contents/Info.plist");
        const std::string from = "<string>1.0.0</string>", to = "<string>" + version + "</string>";
        for (auto at = plist.find(from); at != std::string::npos; at = plist.find(from, at))
            plist.replace(at, from.size(), to);
        test::writeFile(newer / "Contents/Info.plist", plist);
        const std::string pki = PIVORA_TEST_CODESIGN_DIR;
        run(PIVORA_CODESIGN, {"sign", "--chain", pki + "/developer-id-chain.pem", "--key",
                              pki + "/developer-id.key", newer.string()});
        test::publishPackage(newer, home / "server");
        server_ = std::make_unique<test::TestHttpsServer>(
            test::TestHttpsServer::Options{.root = home / "server"});
        // The application passes its environment on to pv-updater and to its relaunched copy.
        environment_.set(test::kTestUpdatePortVariable, std::to_string(server_->port()));
    }

    static std::string run(const std::string& program, const std::vector<std::string>& args) {
        const auto result = test::runProgram(program, args);
        EXPECT_EQ(result.exitStatus, 0) << program << ": " << result.standardError;
        return result.standardOutput;
    }

    // The user has left mouse and keyboard alone for an hour.
    static void idle(test::AppProcess& app) {
        for (int type : kInputTypes)
            ok(app, {{"cmd", "input"}, {"type", type}, {"secondsAgo", 3600}});
    }

    static std::string statusLine(test::AppProcess& app) {
        const auto items = app.ask({{"cmd", "menu"}})["items"];
        const auto at = std::find_if(items.begin(), items.end(), [](const json& item) {
            return item.value("title", "") == "Automatic updates";
        });
        return at != items.end() && at + 1 != items.end() ? (at + 1)->value("title", "") : "";
    }

    // The status lines seen from now until the process ends or `until` is shown.
    static std::vector<std::string> watchStatus(test::AppProcess& app, const std::string& until) {
        std::vector<std::string> seen;
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (app.running() && std::chrono::steady_clock::now() < deadline) {
            std::string line;
            try {
                line = statusLine(app);
            } catch (const std::exception&) {
                break;  // the application is going
            }
            if (!line.empty() && (seen.empty() || seen.back() != line)) seen.push_back(line);
            if (line == until) break;
            std::this_thread::sleep_for(2ms);
        }
        return seen;
    }

    test::ScopedEnvironment environment_;
    std::unique_ptr<test::TestHttpsServer> server_;
};

bool inOrder(const std::vector<std::string>& seen, const std::vector<std::string>& expected) {
    auto next = expected.begin();
    for (const auto& line : seen) {
        next = std::find(next, expected.end(), line);
        if (next == expected.end()) return false;
    }
    return true;
}

TEST_F(UpdateRoad, ASignedCopyUpdatesItselfAndRelaunches) {
    auto app = start();
    const int oldPid = app->pid();
    idle(*app);
    ok(*app, {{"cmd", "menu.click"}, {"path", {kCheck}}});
    const auto seen = watchStatus(*app, "");
    EXPECT_TRUE(inOrder(
        seen, {"  Not checked yet", "  Checking for updates\u2026", "  Downloading 1.0.1\u2026",
               "  Verifying 1.0.1\u2026", "  Update 1.0.1 ready \u2014 installing when idle",
               "  Installing 1.0.1\u2026", "  Updated to 1.0.1 \u2014 restarting"}))
        << ::testing::PrintToString(seen);
    EXPECT_EQ(app->waitForExit(60s), 0) << app->output();

    // The new copy, started by the relaunch, answers on its own socket.
    std::vector<tools::RunningApplication> running;
    ASSERT_TRUE(test::waitFor(
        [&] {
            running = tools::runningApplications(home / "session");
            return running.size() == 1 && running[0].pid != oldPid && fs::exists(running[0].socket);
        },
        30s));
    std::unique_ptr<tools::ControlConnection> relaunched;
    ASSERT_TRUE(test::waitFor([&] {
        try {
            relaunched = std::make_unique<tools::ControlConnection>(running[0].socket);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }));
    const auto state = json::parse(relaunched->request(R"({"cmd": "state"})"));
    EXPECT_EQ(state["ok"], true);
    // The log queue writes the new copy's launch line in its own time.
    const auto launched = [&] {
        const auto lines = logLines();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("INFO launch 1.0.1 macOS ") == 0;
        });
    };
    EXPECT_TRUE(test::waitFor(launched)) << ::testing::PrintToString(logLines());
    EXPECT_THAT(logLines(), Contains("INFO installed 1.0.1 over 1.0.0"));
    EXPECT_THAT(test::readFile(bundle() / "Contents/Info.plist"), HasSubstr("1.0.1"));
    EXPECT_THAT(run(PIVORA_CODESIGN, {"info", bundle().string()}), HasSubstr("team: TEAMTEST01"));
    const auto menu = json::parse(relaunched->request(R"({"cmd": "menu"})"))["items"];
    EXPECT_EQ(itemTitled(menu, "  Updated to 1.0.1 \u2014 restarting")["enabled"], false) << menu;
    (void)relaunched->request(R"({"cmd": "quit"})");
}

TEST_F(UpdateRoad, AnUnsignedCopyRefusesTheUpdate) {
    fs::remove_all(bundle() / "Contents/_CodeSignature");
    auto app = start();
    idle(*app);
    ok(*app, {{"cmd", "menu.click"}, {"path", {kCheck}}});
    const auto seen = watchStatus(*app, "  Update rejected (failed verification)");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "  Update rejected (failed verification)")
        << ::testing::PrintToString(seen);
    EXPECT_TRUE(app->running());
    ASSERT_TRUE(test::waitFor([&] {
        const auto lines = logLines();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("update_signature_invalid unsignedRunningApp") != std::string::npos;
        });
    })) << ::testing::PrintToString(logLines());
    EXPECT_THAT(test::readFile(bundle() / "Contents/Info.plist"), HasSubstr("1.0.0"));
    // The alert comes on the main thread's next turn after the status line.
    json alerts;
    EXPECT_TRUE(test::waitFor([&] {
        alerts = ok(*app, {{"cmd", "state"}})["alerts"];
        return !alerts.empty();
    }));
    ASSERT_EQ(alerts.size(), 1u) << alerts;
    EXPECT_EQ(alerts[0]["message"], "Update rejected");
}

}  // namespace
}  // namespace pivora::e2e
