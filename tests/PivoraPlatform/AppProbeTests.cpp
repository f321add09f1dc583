// The application services at process level: a probe application in a bundle of its own, driven
// through its real control socket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "pivora-session/SessionClient.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/ServerProcess.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora::platform {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using tools::ControlConnection;

// The identifier is what the probe looks up to find its other instances, so copies started from
// this bundle count as the same application.
constexpr const char* kInfoPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key>
	<string>com.example.AppProbe</string>
</dict>
</plist>
)";

// One running probe and a connection to its socket.
class Probe {
  public:
    // The socket's name contains the process id, so it is known only once process_ has been
    // started in the initializer list. The connection is made after the socket file has appeared;
    // connecting at once would race with the probe's start.
    Probe(const fs::path& executable, const fs::path& sessionDir, const fs::path& log)
        : sessionDir_(sessionDir), process_(executable, {}, log) {
        const auto socket = sessionDir / ("control-" + std::to_string(pid()) + ".sock");
        process_.waitUntil([&] { return fs::exists(socket); }, "waiting for the probe's socket");
        connection_ = std::make_unique<ControlConnection>(socket);
    }

    int pid() const { return process_.pid(); }
    // Sends one request and waits for its reply. A connection that breaks in between surfaces as
    // an exception, which callers that end the probe have to expect.
    json ask(const json& request) { return json::parse(connection_->request(request.dump())); }
    // The path names item titles from the top menu downwards, so {"More", "Exit 3"} is an item in
    // the submenu of "More".
    json click(std::vector<std::string> path) {
        return ask({{"cmd", "menu.click"}, {"path", std::move(path)}});
    }
    // The exit status once the process has ended by itself; -1 when it has not within 30 s.
    int waitForExit() {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        // Polls instead of calling stop() straight away, since the point is to see the process end
        // by itself. Once it has ended, stop() yields its exit status.
        while (process_.running() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return process_.running() ? -1 : process_.stop();
    }
    int stop() { return process_.stop(); }

  private:
    fs::path sessionDir_;
    test::ServerProcess process_;
    // Declared after process_, so the connection is destroyed before the process object.
    std::unique_ptr<ControlConnection> connection_;
};

// Gives each test a home directory of its own with a freshly built bundle around a copy of the
// probe program. The environment is changed in this process and inherited by the probes, so it has
// to be set before they start.
class AppProbe : public ::testing::Test {
  protected:
    AppProbe() {
        env.set("HOME", home.path().string());
        env.set("PIVORA_SESSION_DIR", (home / "session").string());
        test::writeFile(bundle() / "Contents/Info.plist", kInfoPlist);
        // copy_file does not create missing parent directories, so the folder has to exist first.
        fs::create_directories(bundle() / "Contents/MacOS");
        fs::copy_file(APP_PROBE, executable());
    }

    fs::path bundle() const { return home / "Probe.app"; }
    fs::path executable() const { return bundle() / "Contents/MacOS/Probe"; }
    // Sets the session directory just before starting, because the child takes its environment at
    // that moment; this is how probes of one test can live in different sessions. Probes running
    // side by side need different names to keep their logs apart.
    std::unique_ptr<Probe> start(const fs::path& sessionDir, const std::string& name = "probe") {
        env.set("PIVORA_SESSION_DIR", sessionDir.string());
        return std::make_unique<Probe>(executable(), sessionDir, home / (name + ".log"));
    }

    test::TemporaryDirectory home;
    test::ScopedEnvironment env;
};

// Separators have an empty title, which is why the expected list holds "" in fourth place.
json titles(const json& items) {
    auto list = json::array();
    for (const auto& item : items)
        list.push_back(item["title"]);
    return list;
}

TEST_F(AppProbe, MenuShowsTheDelegatesItemsAndClicksPerformThem) {
    auto probe = start(home / "session");
    auto state = probe->ask({{"cmd", "state"}});
    EXPECT_EQ(state["activationPolicy"], "accessory");
    EXPECT_EQ(state["statusItems"], json::parse(R"([{"length": "square", "image": "computermouse",
        "accessibilityDescription": "Probe", "menu": true}])"));

    // Asking for the menu counts as an opening, so the click on Show Alert below is the second one
    // and its text says "opened 2 times".
    auto menu = probe->ask({{"cmd", "menu"}});
    ASSERT_EQ(menu["ok"], true) << menu;
    const auto& items = menu["items"];
    EXPECT_EQ(titles(items),
              json({"Show Alert", "Open Page", "Disabled line", "", "More", "Quit Probe"}));
    EXPECT_EQ(items[0], json::parse(R"({"title": "Show Alert", "enabled": true, "checked": false,
        "separator": false, "toolTip": null, "keyEquivalent": "", "action": "showAlert",
        "submenu": null})"));
    EXPECT_EQ(items[2]["enabled"], false);
    EXPECT_EQ(items[3]["separator"], true);
    // An item that only holds a submenu has no action, which is reported as null and not as an
    // empty string.
    EXPECT_EQ(items[4]["action"], nullptr);
    EXPECT_EQ(items[4]["submenu"][0]["title"], "Running Applications");
    EXPECT_EQ(items[4]["submenu"][0]["checked"], true);
    EXPECT_EQ(items[4]["submenu"][0]["toolTip"], "other instances of this bundle");
    EXPECT_EQ(items[5]["keyEquivalent"], "q");
    EXPECT_EQ(items[5]["action"], "terminate:");

    EXPECT_EQ(probe->click({"Show Alert"}), json({{"ok", true}}));
    EXPECT_EQ(probe->click({"Open Page"}), json({{"ok", true}}));
    EXPECT_EQ(probe->click({"More", "Open Home"}), json({{"ok", true}}));
    // Refused by an error reply, not by silence. The missing "touched" file further down confirms
    // that the action did not run either.
    const auto refused = probe->click({"Disabled line"});
    EXPECT_EQ(refused, json({{"ok", false}, {"error", "item \"Disabled line\" is disabled"}}));

    state = probe->ask({{"cmd", "state"}});
    // Opened by "menu" and by each of the four clicks: the delegate ran every time.
    EXPECT_EQ(state["alerts"], json::parse(R"([{"message": "Probe alert",
        "informativeText": "opened 2 times", "style": "warning", "buttons": ["Fine", "Cancel"],
        "answer": "Fine"}])"));
    EXPECT_EQ(state["activations"], json::parse(R"([{"ignoringOtherApps": true}])"));
    // The second entry comes from opening a directory as a file: it becomes a file URL with a
    // slash at the end.
    EXPECT_EQ(state["openedURLs"],
              json({"https://pivora.example/privacy", "file://" + home.path().string() + "/"}));
    EXPECT_FALSE(fs::exists(home / "touched"));

    // The reply to quit is expected to arrive before the process ends, unlike the replies to the
    // ending clicks in the next test.
    EXPECT_EQ(probe->ask({{"cmd", "quit"}}), json({{"ok", true}}));
    EXPECT_EQ(probe->waitForExit(), 0);
    EXPECT_EQ(test::readFile(home / "will-terminate"), "main thread");
    // A normal end removes the control socket. The process id can still be asked for after the
    // exit, as the process object keeps it.
    EXPECT_FALSE(fs::exists(home / ("session/control-" + std::to_string(probe->pid()) + ".sock")));
}

TEST_F(AppProbe, EveryWayOfEnding) {
    struct Case {
        std::vector<std::string> path;
        int status;
        const char* willTerminate;  // null: not told
    };
    const Case cases[] = {
        {{"Quit Probe"}, 0, "main thread"},
        {{"More", "Quit From Thread"}, 0, "main thread"},
        {{"More", "Exit 3"}, 3, nullptr},
    };
    for (const auto& c : cases) {
        // The cases share one home directory. Without this, the file written by "Quit From Thread"
        // would still be there when "Exit 3" expects none.
        fs::remove(home / "will-terminate");
        auto probe = start(home / "session");
        // The click's reply may or may not make it out before the process ends.
        try {
            // A click whose connection breaks is accepted here; the exit status and the file below
            // decide the case.
            probe->click(c.path);
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(probe->waitForExit(), c.status) << c.path.back();
        if (c.willTerminate) {
            EXPECT_EQ(test::readFile(home / "will-terminate"), c.willTerminate) << c.path.back();
        } else {
            EXPECT_FALSE(fs::exists(home / "will-terminate")) << c.path.back();
        }
    }
}

// The answer of the probe's "Running Applications": the other instances it sees.
json otherInstances(Probe& probe) {
    // The click must succeed first, as it is what makes the probe show the alert that is read
    // next.
    EXPECT_EQ(probe.click({"More", "Running Applications"})["ok"], true);
    // Alerts accumulate over the life of the probe, so the last one belongs to the click just
    // made. The auto copies the array out of the temporary reply.
    const auto alerts = probe.ask({{"cmd", "state"}})["alerts"];
    return json::parse(alerts.back()["informativeText"].get<std::string>());
}

// The line in /proc reads "pid (name) state ...". The name may itself contain spaces or brackets,
// so the state is found from the last closing bracket: in "42 (Probe) Z 1" that is index 9, and
// the state is at 11. If the process is gone, the line stays empty and the answer is false.
bool isZombie(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

// Three probes run from the same bundle, two of them sharing a session directory. Those two see
// each other, and the third sees nobody although its identifier is the same.
TEST_F(AppProbe, RunningApplicationsAreThoseOfTheSameSessionDirectory) {
    auto first = start(home / "session", "first");
    auto second = start(home / "session", "second");
    auto elsewhere = start(home / "other-session", "elsewhere");
    // The expected entry has the same shape as the one the probe writes, so whole lists can be
    // compared.
    const auto entry = [&](const Probe& probe, bool terminated) {
        return json{
            {"pid", probe.pid()}, {"terminated", terminated}, {"bundle", bundle().string()}};
    };

    EXPECT_EQ(otherInstances(*first), json::array({entry(*second, false)}));
    EXPECT_EQ(otherInstances(*second), json::array({entry(*first, false)}));
    EXPECT_EQ(otherInstances(*elsewhere), json::array());

    // Killed, so its socket stays, and not yet reaped.
    ASSERT_EQ(::kill(second->pid(), SIGKILL), 0);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // kill() returns once the signal is sent, not once the process is dead, so the zombie state
    // has to be awaited. Until the parent reaps it, the process id stays taken.
    while (!isZombie(second->pid()) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(isZombie(second->pid()));
    // Between death and reaping, the process is still listed, but marked as terminated.
    EXPECT_EQ(otherInstances(*first), json::array({entry(*second, true)}));

    // Reaped, its socket left behind: it counts for nothing.
    second->stop();
    EXPECT_EQ(otherInstances(*first), json::array());
}

TEST_F(AppProbe, AReplacedExecutableStillCountsByItsBundle) {
    auto first = start(home / "session", "first");
    auto second = start(home / "session", "second");
    // A new copy under the same name, as an update would put it there.
    fs::remove(executable());
    // The old file was removed first, so the running probes keep the deleted one and this is a new
    // file at the same path. Writing over a running executable would be refused on Linux.
    fs::copy_file(APP_PROBE, executable());
    EXPECT_EQ(otherInstances(*first).size(), 1u);
    // The list is asked for twice, which shows another alert but gives the same answer while both
    // probes run.
    EXPECT_EQ(otherInstances(*first)[0]["pid"], second->pid());
}

TEST_F(AppProbe, ASocketThatCannotBeSetUpEndsTheProcessClearly) {
    // A regular file stands where the session directory should be, so the directory cannot be
    // created.
    test::writeFile(home / "plain-file", "");
    env.set("PIVORA_SESSION_DIR", (home / "plain-file").string());
    // Started directly and not through start(), whose constructor would wait for a socket that is
    // not going to appear.
    test::ServerProcess process(executable(), {}, home / "failed.log");
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (process.running() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Status 1 shows that the process ended by itself with an error; the log must also name the
    // step that failed.
    EXPECT_EQ(process.stop(), 1);
    EXPECT_THAT(process.log(), ::testing::HasSubstr("cannot start the headless session: cannot "
                                                    "create the session directory"));
}

}  // namespace
}  // namespace pivora::platform
