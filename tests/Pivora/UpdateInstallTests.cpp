// Whole updates: the test build of pv-updater against the test update server, a signed zip of a
// bundle signed with the test certificates, the real unpacker and Gatekeeper stand-ins, the
// installer, the idle wait on the manual clock and the relaunch through /bin/sh and open.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ControllerFixture.hpp"
#include "PivoraCore/Update/BundleFixture.hpp"
#include "PivoraCore/Update/BundleInstaller.hpp"
#include "PivoraCore/Update/InstallJournal.hpp"
#include "PivoraCore/Update/SignedBundle.hpp"
#include "PivoraPlatform/Bundle.hpp"
#include "PivoraPlatform/CurrentProcess.hpp"
#include "PivoraPlatform/FileSystem.hpp"
#include "PivoraPlatform/Process.hpp"
#include "PivoraPlatform/RunLoop.hpp"
#include "PivoraPlatform/SystemProgram.hpp"
#include "ReleasePackage.hpp"
#include "support/ReleaseFixture.hpp"
#include "support/RunProgram.hpp"
#include "support/TestHttpsServer.hpp"

namespace pivora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using platform::ChildProcess;
using platform::RunLoop;
using platform::StreamRouting;
using test::Problem;
using test::Signer;
using Alert = std::pair<std::string, std::string>;

// What the published 1.0.1 package holds.
struct NewBundle {
    std::string version = "1.0.1";
    Signer signer = Signer::developerID;
    std::string identifier = "com.brivane.Pivora";
    bool tampered = false;                    // a sealed file changed after signing
    std::vector<std::string> resources = {};  // more resource files, by name
};

std::string bundleVersion(const fs::path& bundle) {
    return platform::Bundle(bundle).infoString("CFBundleShortVersionString").value_or("");
}

// The command line of every child of this process, by process identifier.
std::map<int, std::vector<std::string>> childCommandLines() {
    const auto self = std::to_string(platform::currentProcessIdentifier());
    std::map<int, std::vector<std::string>> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end while it is read: its files then read as nothing.
        const auto stat = platform::readFile(entry.path() / "stat").value_or("");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state, parent;
        fields >> state >> parent;
        if (parent != self) continue;
        std::istringstream cmdline(platform::readFile(entry.path() / "cmdline").value_or(""));
        std::vector<std::string> arguments;
        for (std::string argument; std::getline(cmdline, argument, '\0');)
            arguments.push_back(argument);
        found.emplace(std::stoi(name), arguments);
    }
    return found;
}

// The relaunch shells this process started that wait for `pid`.
std::vector<int> relaunchShells(int pid) {
    std::vector<int> shells;
    const auto waits = "while kill -0 " + std::to_string(pid) + " ";
    for (const auto& [child, command] : childCommandLines())
        if (command.size() == 5 && command[0] == "/bin/sh" && command[2].starts_with(waits))
            shells.push_back(child);
    return shells;
}

std::optional<ChildProcess> sleeper() {
    std::error_code error;
    return ChildProcess::launch(
        "/bin/sleep", {"300"}, error,
        {StreamRouting::nullDevice, StreamRouting::nullDevice, StreamRouting::nullDevice});
}

class UpdateInstall : public test::ControllerTest {
  protected:
    UpdateInstall() {
        for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy",
                                 "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"})
            env.unset(name);
        env.set("RELAUNCH_MARKER", marker.string());
        fs::create_directories(root);
        server.emplace(test::TestHttpsServer::Options{root});
        env.set(test::kTestUpdatePortVariable, std::to_string(server->port()));
        test::makeSignedBundle(environment.bundle, "1.0.0", Signer::developerID);
        environment.helper = PV_UPDATER_TEST;

        if (!old) throw std::runtime_error("cannot start sleep");
        environment.processIdentifier = old->processIdentifier();
        // The request may still arrive while the fixture goes.
        environment.terminate = [count = terminations] { ++*count; };
    }
    ~UpdateInstall() override {
        // A relaunch shell would open the bundle once the old process is gone, by then from a
        // folder this test no longer has: it ends first, and is reaped by its own handle.
        for (int shell : relaunchShells(old->processIdentifier()))
            ::kill(shell, SIGKILL);
        (void)RunLoop::main().runUntil(
            [&] { return relaunchShells(old->processIdentifier()).empty(); }, 10s);
        old->terminate();
        old->waitUntilExit();
    }

    // Signs a bundle as described in a folder of its own and returns it.
    fs::path build(const NewBundle& wanted = {}) {
        const auto folder = dir / ("build-" + std::to_string(++builds));
        const auto bundle = folder / "Pivora.app";
        test::makeBundle(bundle, wanted.version);
        test::writeFile(bundle / "Contents/Info.plist",
                        test::infoPlist(wanted.identifier, wanted.version));
        for (const auto& name : wanted.resources)
            test::writeFile(bundle / "Contents/Resources" / name, name);
        // The new version, once relaunched, says where it runs from.
        test::writeFile(bundle / "Contents/MacOS/Pivora",
                        "#!/bin/sh\necho \"$0\" > \"$RELAUNCH_MARKER.tmp\"\n"
                        "mv \"$RELAUNCH_MARKER.tmp\" \"$RELAUNCH_MARKER\"\n");
        test::codesign(bundle / "Contents/Frameworks/Kit.framework", wanted.signer);
        test::codesign(bundle, wanted.signer);
        if (wanted.tampered) test::writeFile(bundle / "Contents/Resources/r1.txt", "changed");
        return bundle;
    }

    // Signs a bundle as described, zips it and publishes it as release 1.0.1.
    void publish(const NewBundle& wanted = {}) {
        test::publishPackage(build(wanted), root, ++sequence);
    }

    // Signs a bundle as described and zips it into the downloads folder, as pv-updater leaves
    // a package there.
    fs::path package(const NewBundle& wanted) {
        const auto zip = stateDir / "downloads" / ("Pivora-" + std::to_string(builds + 1) + ".zip");
        fs::create_directories(zip.parent_path());
        const auto zipped = test::runProgram(
            PIVORA_TEST_PYTHON3,
            {PIVORA_TEST_FIXTURES_DIR "/zip-tree.py", build(wanted).string(), zip.string()});
        if (zipped.exitStatus != 0)
            throw std::runtime_error("zip-tree.py: " + zipped.standardError);
        return zip;
    }

    // A helper that offers and hands out these packages, one a check, in turn.
    void offerInTurn(const std::vector<std::pair<std::string, fs::path>>& packages) {
        json checks = json::array(), downloads = json::array();
        for (const auto& [version, zip] : packages) {
            const json update{{"version", version}, {"kind", "zip"}};
            checks.push_back({{"ok", true}, {"update", update}});
            downloads.push_back({{"ok", true}, {"update", update}, {"path", zip.string()}});
        }
        scriptHelper({{"check", checks}, {"download", downloads}});
    }

    // Wraps the installer so the test sees how often it ran.
    void countInstalls() {
        environment.installer = [count = installs, inner = environment.installer](
                                    const fs::path& newApp, const fs::path& target,
                                    const std::string& from, const std::string& to,
                                    const fs::path& stateDir) {
            ++*count;
            inner(newApp, target, from, to, stateDir);
        };
    }

    // While the user keeps using the mouse, a check stages 1.0.1; the next check will hand out
    // `next`. False when 1.0.1 never got ready.
    [[nodiscard]] bool stageWhileActiveThenOffer(const NewBundle& next) {
        offerInTurn({{"1.0.1", package({})}, {next.version, package(next)}});
        countInstalls();
        keepMovingTheMouse(5);
        controller().checkNow();
        return waitForStatus("Update 1.0.1 ready — installing when idle");
    }

    // Idle polls scheduled on the main run loop.
    static std::size_t idlePolls() {
        std::size_t polls = 0;
        for (const auto& entry : RunLoop::main().scheduled())
            polls += entry.repeats && entry.interval == 15s && entry.tolerance == 5s;
        return polls;
    }

    std::size_t seenCount(const std::string& status) const {
        const auto all = statuses();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), status));
    }

    fs::path downloaded() const { return stateDir / "downloads/Pivora-1.0.1.zip"; }

    // The user keeps moving the mouse for `seconds` (one event every 5 s), through the session's
    // control commands.
    void keepMovingTheMouse(int seconds) {
        for (int t = 0; t < seconds; t += 5) {
            auto reply = perform({{"cmd", "input"}, {"type", 5}});
            ASSERT_EQ(reply["ok"], true) << reply;
            advance(5);
        }
    }

    // The user last touched anything an hour ago.
    void awayForAnHour() {
        for (int type : {22, 5, 1, 3, 25, 10, 6}) {
            auto reply = perform({{"cmd", "input"}, {"type", type}, {"secondsAgo", 3600}});
            ASSERT_EQ(reply["ok"], true) << reply;
        }
    }

    bool seen(const std::string& status) const {
        for (const auto& line : statuses())
            if (line == status) return true;
        return false;
    }

    test::TemporaryDirectory dir;
    fs::path root = dir / "root";
    fs::path marker = dir / "relaunched";
    std::optional<test::TestHttpsServer> server;
    // The relaunch waits for this process instead of the test's own.
    std::optional<ChildProcess> old = sleeper();
    std::shared_ptr<std::atomic<int>> terminations = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> installs = std::make_shared<std::atomic<int>>(0);
    int sequence = 0;
    int builds = 0;
};

TEST_F(UpdateInstall, ManualCheckInstallsWhenIdleAndRelaunches) {
    publish();
    controller().checkNow();
    ASSERT_TRUE(waitForStatus("Update 1.0.1 ready — installing when idle"))
        << testing::PrintToString(statuses());

    // Input every 5 s holds the install back; 20 s without any lets it go at the next poll.
    keepMovingTheMouse(20);  // the last input at 15 s
    advance(44 - 20);
    RunLoop::main().runUntilIdle();
    EXPECT_FALSE(seen("Installing 1.0.1…"));
    EXPECT_EQ(bundleVersion(environment.bundle), "1.0.0");
    advance(1);  // the poll at 45 s finds 30 s of quiet
    ASSERT_TRUE(waitForStatus("Updated to 1.0.1 — restarting"))
        << testing::PrintToString(statuses());

    EXPECT_EQ(statuses(), (std::vector<std::string>{
                              "Checking for updates…", "Downloading 1.0.1…", "Verifying 1.0.1…",
                              "Update 1.0.1 ready — installing when idle", "Installing 1.0.1…",
                              "Updated to 1.0.1 — restarting"}));
    EXPECT_EQ(defaults.string("updateStatus"), "Updated to 1.0.1 — restarting");
    EXPECT_EQ(bundleVersion(environment.bundle), "1.0.1");
    EXPECT_EQ(bundleVersion(stateDir / "backup/Pivora-1.0.0.app"), "1.0.0");
    const auto journal =
        InstallJournal::decode(test::readFile(BundleInstaller::journalURL(stateDir)));
    ASSERT_TRUE(journal);
    EXPECT_EQ(*journal, (InstallJournal{"1.0.0", "1.0.1", environment.bundle.string(),
                                        (stateDir / "backup/Pivora-1.0.0.app").string(), "done"}));
    EXPECT_NE(logText().find("INFO installed 1.0.1 over 1.0.0\n"), std::string::npos);
    EXPECT_TRUE(problems().empty());
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return *terminations == 1; }, 10s));

    // The shell waits for the old process with exactly its four arguments...
    const std::vector<std::string> shell{
        "/bin/sh", "-c",
        "while kill -0 " + std::to_string(old->processIdentifier()) +
            " 2>/dev/null; do sleep 0.2; done; '" +
            platform::systemProgram("/usr/bin/open").string() + "' -n \"$1\"",
        "sh", environment.bundle.string()};
    bool found = false;
    for (const auto& [pid, command] : childCommandLines())
        found = found || command == shell;
    EXPECT_TRUE(found);
    EXPECT_FALSE(fs::exists(marker));
    // ...and once it is gone opens the new version in its place.
    old->terminate();
    old->waitUntilExit();  // reaped, as the system reaps an application that has exited
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return fs::exists(marker); }, 10s));
    EXPECT_EQ(test::readFile(marker),
              (environment.bundle / "Contents/MacOS/Pivora").string() + "\n");
    // The manual check's only alert would have been a failure's.
    EXPECT_TRUE(alerts().empty());
}

TEST_F(UpdateInstall, LongIdleUserGetsTheInstallAtOnce) {
    publish();
    awayForAnHour();
    controller().start();
    advance(20);
    ASSERT_TRUE(waitForStatus("Updated to 1.0.1 — restarting"))
        << testing::PrintToString(statuses());
    EXPECT_EQ(bundleVersion(environment.bundle), "1.0.1");
}

// Localized resources, one name decomposed as a Mac writes it, through pv-updater, the unpacker
// and the installer, with no locale set.
TEST_F(UpdateInstall, AnUpdateWithLocalizedNamesInstalls) {
    const std::vector<std::string> names{"caf\u00e9.txt", "cafe\u0301-decomposed.txt",
                                         "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac.txt",
                                         "\u65e5\u672c\u8a9e.txt", "\U0001F600.txt"};
    publish({.resources = names});
    for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE"})
        env.unset(name);
    awayForAnHour();
    controller().checkNow();
    ASSERT_TRUE(waitForStatus("Updated to 1.0.1 — restarting"))
        << testing::PrintToString(statuses()) << testing::PrintToString(problems());
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(test::readFile(environment.bundle / "Contents/Resources" / name), name);
    }
}

struct Rejection {
    const char* name;
    NewBundle bundle;
    std::string detail;
};

TEST_F(UpdateInstall, VerificationFailureAtStagingDeletesThePackage) {
    const Rejection rows[] = {
        {"another identifier",
         {.identifier = "com.brivane.pivora"},
         "wrongIdentifier(\"com.brivane.pivora\")"},
        {"not newer", {.version = "1.0.0"}, "notNewer(\"1.0.0\")"},
        {"another team", {.signer = Signer::otherTeam}, "signatureInvalid(\"status -67050\")"},
        {"a tampered package", {.tampered = true}, "signatureInvalid(\"status -67054\")"},
    };
    const auto& rejected = "Update rejected (failed verification)";
    const Alert alert{"Update rejected",
                      "The downloaded update failed security verification and was discarded."};
    int alertsShown = 0;
    for (const auto& row : rows) {
        for (bool manual : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (manual ? ", manual" : ", automatic"));
            publish(row.bundle);
            const auto from = statuses().size();
            const auto problemsBefore = problems().size();
            if (manual) {
                controller().checkNow();
            } else {
                controller().start();
                advance(20);
            }
            ASSERT_TRUE(waitForStatus(rejected, from)) << testing::PrintToString(statuses());
            EXPECT_EQ(statuses().back(), rejected);
            EXPECT_FALSE(fs::exists(downloaded()));
            const auto recorded = problems();
            EXPECT_EQ(std::vector<Problem>(recorded.begin() + problemsBefore, recorded.end()),
                      (std::vector<Problem>{{"update_signature_invalid", row.detail}}));
            if (manual) {
                ASSERT_TRUE(waitForAlerts(++alertsShown));
                EXPECT_EQ(alerts().back(), alert);
            }
            RunLoop::main().runUntilIdle();
            EXPECT_EQ(alerts().size(), static_cast<std::size_t>(alertsShown));
            EXPECT_EQ(bundleVersion(environment.bundle), "1.0.0");
            dropController();
            defaults.remove("lastUpdateAttempt");
        }
    }
}

TEST_F(UpdateInstall, OnlyAPlainFileOfTheDownloadsFolderIsDeleted) {
    // A helper whose answer points elsewhere: the package there stays.
    publish({.identifier = "com.brivane.Other"});
    const auto elsewhere = dir / "elsewhere.zip";
    fs::copy_file(root / fs::path(test::packagePath("1.0.1", "Pivora-1.0.1.zip")).relative_path(),
                  elsewhere);
    scriptHelper({{"check", {{"ok", true}, {"update", {{"version", "1.0.1"}, {"kind", "zip"}}}}},
                  {"download",
                   {{"ok", true},
                    {"update", {{"version", "1.0.1"}, {"kind", "zip"}}},
                    {"path", elsewhere.string()}}}});
    controller().checkNow();
    ASSERT_TRUE(waitForStatus("Update rejected (failed verification)"));
    EXPECT_TRUE(fs::exists(elsewhere));

    // Nor through a path that climbs out of the downloads folder.
    fs::create_directories(stateDir / "downloads");
    dropController();
    scriptHelper({{"check", {{"ok", true}, {"update", {{"version", "1.0.1"}, {"kind", "zip"}}}}},
                  {"download",
                   {{"ok", true},
                    {"update", {{"version", "1.0.1"}, {"kind", "zip"}}},
                    {"path", (stateDir / "downloads/../../../../elsewhere.zip").string()}}}});
    const auto from = statuses().size();
    controller().checkNow();
    ASSERT_TRUE(waitForStatus("Update rejected (failed verification)", from));
    EXPECT_TRUE(fs::exists(elsewhere));
}

TEST_F(UpdateInstall, UnwritableFolderKeepsTheUpdateStagedAndSaysSo) {
    const auto folder = environment.bundle.parent_path();
    // Root may write anywhere; an immutable folder refuses even root.
    if (test::runProgram("/usr/bin/chattr", {"+i", folder.string()}).exitStatus != 0)
        GTEST_SKIP() << "cannot make a folder immutable here";
    struct Mutable {
        fs::path folder;
        ~Mutable() { (void)test::runProgram("/usr/bin/chattr", {"-i", folder.string()}); }
    } restore{folder};

    publish();
    const std::string ready = "Update 1.0.1 ready, but this copy can't be replaced automatically";
    for (int check = 1; check <= 2; ++check) {
        SCOPED_TRACE(check);
        const auto from = statuses().size();
        controller().checkNow();
        ASSERT_TRUE(waitForStatus(ready, from)) << testing::PrintToString(statuses());
        // The record follows the status line.
        EXPECT_TRUE(waitForProblems(static_cast<std::size_t>(check)));
        EXPECT_EQ(problems(),
                  std::vector<Problem>(static_cast<std::size_t>(check),
                                       {"update_install_failed", "install location not writable"}));
    }
    advance(3600);
    RunLoop::main().runUntilIdle();
    EXPECT_FALSE(seen("Installing 1.0.1…"));
    EXPECT_EQ(bundleVersion(environment.bundle), "1.0.0");
}

TEST_F(UpdateInstall, FailedPostInstallCheckRollsBack) {
    publish();
    // The swap itself breaks the installed copy's seal.
    environment.installer = [](const fs::path& newApp, const fs::path& target,
                               const std::string& from, const std::string& to,
                               const fs::path& stateDir) {
        BundleInstaller::install(newApp, target, from, to, stateDir, false);
        test::writeFile(target / "Contents/Resources/r0.txt", "damaged in the swap");
    };
    awayForAnHour();
    controller().checkNow();
    const std::string rolledBack = "Update rolled back (failed post-install check)";
    ASSERT_TRUE(waitForStatus(rolledBack)) << testing::PrintToString(statuses());
    EXPECT_EQ(statuses().back(), rolledBack);
    EXPECT_EQ(
        problems(),
        (std::vector<Problem>{{"update_rolled_back", "post-install signature check failed"}}));
    EXPECT_EQ(bundleVersion(environment.bundle), "1.0.0");
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(*terminations, 0);

    EXPECT_EQ(InstallJournal::decode(test::readFile(BundleInstaller::journalURL(stateDir)))
                  .value_or(InstallJournal{})
                  .state,
              "done");

    // Nothing stays staged, and a later idle moment installs nothing.
    EXPECT_EQ(controller().staged(), std::nullopt);
    advance(60);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(statuses().back(), rolledBack);
}

TEST_F(UpdateInstall, AFailedRollbackIsAFailureAndTheNextStartPutsTheBackupBack) {
    publish();
    const auto backup = stateDir / "backup/Pivora-1.0.0.app";
    const auto running = test::snapshot(environment.bundle);
    // The swap breaks the installed copy's seal, and the backup holds a pipe, which no copy can
    // take: the rollback fails part-way.
    environment.installer = [backup](const fs::path& newApp, const fs::path& target,
                                     const std::string& from, const std::string& to,
                                     const fs::path& stateDir) {
        BundleInstaller::install(newApp, target, from, to, stateDir, false);
        test::writeFile(target / "Contents/Resources/r0.txt", "damaged in the swap");
        ASSERT_EQ(::mkfifo((backup / "Contents/Resources/pipe").c_str(), 0644), 0);
    };
    awayForAnHour();
    controller().checkNow();
    const std::string failed = "Update failed — the previous version returns at the next start";
    ASSERT_TRUE(waitForStatus(failed)) << testing::PrintToString(statuses());
    EXPECT_EQ(statuses().back(), failed);
    EXPECT_FALSE(seen("Update rolled back (failed post-install check)"));
    const auto recorded = problems();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].first, "update_install_failed");
    EXPECT_THAT(recorded[0].second,
                testing::StartsWith("post-install signature check failed; rollback failed: "));
    EXPECT_THAT(recorded[0].second, testing::HasSubstr("cannot copy"));
    EXPECT_EQ(bundleVersion(environment.bundle), "1.0.1");
    EXPECT_EQ(controller().staged(), std::nullopt);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(*terminations, 0);

    // The next start finds the rollback owed and puts the backup back.
    fs::remove(backup / "Contents/Resources/pipe");
    dropController();
    defaults.set("automaticUpdates", false);
    controller().start();
    EXPECT_EQ(problems().back(), (Problem{"update_rolled_back",
                                          "restored previous version after interrupted install"}));
    EXPECT_EQ(test::snapshot(environment.bundle), running);
    EXPECT_FALSE(fs::exists(BundleInstaller::journalURL(stateDir)));
}

TEST_F(UpdateInstall, ACopyThatIsNotTheRunningVersionIsNotReplaced) {
    publish();
    // An earlier install left the only other copy of the running version.
    const auto backup = stateDir / "backup/Pivora-1.0.0.app";
    test::makeBundle(backup, "1.0.0", 5);
    const auto backupBefore = test::snapshot(backup);
    keepMovingTheMouse(5);
    controller().checkNow();
    ASSERT_TRUE(waitForStatus("Update 1.0.1 ready — installing when idle"));

    // Meanwhile the user puts another version where the running one was.
    fs::remove_all(environment.bundle);
    test::makeSignedBundle(environment.bundle, "1.2.0", Signer::developerID);
    const auto theirs = test::snapshot(environment.bundle);
    advance(15);  // the next poll finds 20 s without input
    const std::string kept = "Update failed — current version kept";
    ASSERT_TRUE(waitForStatus(kept)) << testing::PrintToString(statuses());
    EXPECT_EQ(
        problems(),
        (std::vector<Problem>{{"update_install_failed",
                               "install location holds version 1.2.0, not the running 1.0.0"}}));
    EXPECT_EQ(test::snapshot(environment.bundle), theirs);
    EXPECT_EQ(test::snapshot(backup), backupBefore);
    EXPECT_FALSE(fs::exists(BundleInstaller::journalURL(stateDir)));
    EXPECT_EQ(controller().staged(), std::nullopt);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(*terminations, 0);
}

// The measured race: an install waits on the queue behind a second check, which stages again.
TEST_F(UpdateInstall, AStagingWhileAnInstallWaitsGivesOneInstallOfTheNewerUpdate) {
    ASSERT_TRUE(stageWhileActiveThenOffer({.version = "1.0.2"}));

    closeGate("check", 2);
    controller().checkNow();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return helperRuns("check") == 2; }, 30s));
    advance(30);  // the poll finds the user idle and queues the install behind that check
    EXPECT_EQ(seenCount("Installing 1.0.1…"), 0u);
    openGate("check", 2);

    ASSERT_TRUE(waitForStatus("Updated to 1.0.2 — restarting"))
        << testing::PrintToString(statuses());
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return *terminations >= 1; }, 10s));
    // A check queued now runs behind anything still waiting on the queue.
    scriptHelper({{"check", {{"ok", true}}}});
    const auto from = statuses().size();
    controller().checkNow();
    ASSERT_TRUE(waitForStatus("Up to date (1.0.0)", from));
    RunLoop::main().runUntilIdle();

    EXPECT_EQ(*installs, 1);
    EXPECT_EQ(seenCount("Installing 1.0.1…"), 0u);
    EXPECT_EQ(seenCount("Installing 1.0.2…"), 1u);
    EXPECT_EQ(*terminations, 1);
    EXPECT_EQ(relaunchShells(old->processIdentifier()).size(), 1u);
    EXPECT_EQ(bundleVersion(environment.bundle), "1.0.2");
    EXPECT_EQ(bundleVersion(stateDir / "backup/Pivora-1.0.0.app"), "1.0.0");
    const auto journal =
        InstallJournal::decode(test::readFile(BundleInstaller::journalURL(stateDir)));
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->to, "1.0.2");
    EXPECT_NE(logText().find("INFO installed 1.0.2 over 1.0.0\n"), std::string::npos);
}

TEST_F(UpdateInstall, ANewStagingReplacesThePollOfTheEarlierOne) {
    ASSERT_TRUE(stageWhileActiveThenOffer({.version = "1.0.2"}));
    EXPECT_EQ(idlePolls(), 1u);
    controller().checkNow();
    ASSERT_TRUE(waitForStatus("Update 1.0.2 ready — installing when idle"));
    EXPECT_EQ(idlePolls(), 1u);
    EXPECT_EQ(controller().staged()->offer.version, "1.0.2");

    advance(15);  // the next poll finds 20 s without input
    ASSERT_TRUE(waitForStatus("Updated to 1.0.2 — restarting"))
        << testing::PrintToString(statuses());
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(*installs, 1);
    EXPECT_EQ(idlePolls(), 0u);
}

TEST_F(UpdateInstall, AFailedStagingEndsThePollOfTheEarlierOne) {
    ASSERT_TRUE(stageWhileActiveThenOffer({.identifier = "com.brivane.Other"}));
    const auto from = statuses().size();
    controller().checkNow();
    ASSERT_TRUE(waitForStatus("Update rejected (failed verification)", from));
    EXPECT_EQ(controller().staged(), std::nullopt);

    advance(60);
    RunLoop::main().runUntilIdle();
    EXPECT_FALSE(seen("Installing 1.0.1…"));
    EXPECT_EQ(*installs, 0);
    EXPECT_EQ(idlePolls(), 0u);
    EXPECT_EQ(problems(), (std::vector<Problem>{{"update_signature_invalid",
                                                 "wrongIdentifier(\"com.brivane.Other\")"}}));
}

TEST_F(UpdateInstall, ABundleChangedWhileStagedFailsItsSecondVerification) {
    publish();
    keepMovingTheMouse(5);
    controller().checkNow();
    ASSERT_TRUE(waitForStatus("Update 1.0.1 ready — installing when idle"));
    const auto staged = controller().staged();
    ASSERT_TRUE(staged);
    test::writeFile(staged->app / "Contents/Resources/r1.txt", "changed while staged");

    advance(15);  // the next poll finds 20 s without input
    const std::string rejected = "Update rejected (failed verification)";
    ASSERT_TRUE(waitForStatus(rejected)) << testing::PrintToString(statuses());
    const auto all = statuses();
    EXPECT_EQ(std::vector<std::string>(all.end() - 2, all.end()),
              (std::vector<std::string>{"Installing 1.0.1…", rejected}));
    EXPECT_EQ(
        problems(),
        (std::vector<Problem>{{"update_signature_invalid",
                               "re-verify before install: signatureInvalid(\"status -67054\")"}}));
    EXPECT_EQ(controller().staged(), std::nullopt);
    EXPECT_TRUE(fs::exists(downloaded())) << "only a rejection at staging discards the package";
    EXPECT_EQ(bundleVersion(environment.bundle), "1.0.0");
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(alerts().empty());
    EXPECT_EQ(*terminations, 0);
}

TEST_F(UpdateInstall, AnInstallerFailureKeepsTheCurrentVersion) {
    struct Row {
        const char* name;
        std::function<void()> fails;
        std::string detail;
    };
    const auto fileError = fs::filesystem_error(
        "cannot copy", "/a/b", std::make_error_code(std::errc::no_space_on_device));
    const Row rows[] = {
        {"copy failed", [] { throw BundleInstaller::InstallError::copyFailed(); }, "copyFailed"},
        {"swap failed", [] { throw BundleInstaller::InstallError::swapFailed("disk \"full\""); },
         "swapFailed(\"disk \\\"full\\\"\")"},
        {"a file-system error", [fileError] { throw fileError; }, fileError.what()},
    };
    publish();
    awayForAnHour();
    const auto running = test::snapshot(environment.bundle);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        environment.installer = [&row](const fs::path&, const fs::path&, const std::string&,
                                       const std::string&, const fs::path&) { row.fails(); };
        dropController();
        const auto from = statuses().size();
        const auto problemsBefore = problems().size();
        controller().checkNow();
        const std::string kept = "Update failed — current version kept";
        ASSERT_TRUE(waitForStatus(kept, from)) << testing::PrintToString(statuses());
        EXPECT_EQ(statuses().back(), kept);
        const auto recorded = problems();
        EXPECT_EQ(std::vector<Problem>(recorded.begin() + problemsBefore, recorded.end()),
                  (std::vector<Problem>{{"update_install_failed", row.detail}}));
        EXPECT_EQ(controller().staged(), std::nullopt);
        EXPECT_EQ(test::snapshot(environment.bundle), running);
    }
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(*terminations, 0);
    EXPECT_TRUE(alerts().empty());
}

// Each of the seven kinds of input counts as activity; other input does not.
TEST_F(UpdateInstall, IdleTimeIsSinceTheLatestOfTheSevenKindsOfInput) {
    const std::pair<int, double> rows[] = {
        {22, 10},   {5, 10},  {1, 10}, {3, 10},
        {25, 10},   {10, 10}, {6, 10}, {2, 3600},  // left mouse up
        {11, 3600},                                // key up
        {7, 3600},                                 // right mouse dragged
    };
    for (const auto& [type, idle] : rows) {
        SCOPED_TRACE(type);
        advance(3600);  // the previous row's input is an hour old
        awayForAnHour();
        auto reply = perform({{"cmd", "input"}, {"type", type}, {"secondsAgo", 10}});
        ASSERT_EQ(reply["ok"], true) << reply;
        EXPECT_EQ(UpdateController::userIdleSeconds(), idle);
    }
}

TEST_F(UpdateInstall, UnreadableRunningIdentityStopsBeforeAnythingIsReplaced) {
    publish();
    // The second assessment, right before the install reads the running copy's identity, loses
    // that copy's signature.
    env.set("PIVORA_TEST_AFTER_SPCTL",
            "n=$(cat '" + (dir / "assessments").string() + "' 2>/dev/null || echo 0); " +
                "n=$((n + 1)); echo $n > '" + (dir / "assessments").string() + "'; " +
                "[ $n -eq 2 ] && rm -rf '" +
                (environment.bundle / "Contents/_CodeSignature").string() + "'; exit 0");
    awayForAnHour();
    const auto before = test::snapshot(environment.bundle);
    controller().checkNow();
    const std::string keptStatus = "Update failed — current version kept";
    ASSERT_TRUE(waitForStatus(keptStatus)) << testing::PrintToString(statuses());
    EXPECT_EQ(statuses().back(), keptStatus);
    EXPECT_EQ(problems(), (std::vector<Problem>{{"update_install_failed",
                                                 "running copy's signing identity unreadable"}}));
    EXPECT_EQ(bundleVersion(environment.bundle), "1.0.0");
    EXPECT_FALSE(fs::exists(BundleInstaller::journalURL(stateDir)));
    EXPECT_FALSE(fs::exists(stateDir / "backup"));
    auto after = test::snapshot(environment.bundle);
    for (auto it = before.begin(); it != before.end(); ++it)
        if (it->first.starts_with("Contents/_CodeSignature")) after[it->first] = it->second;
    EXPECT_EQ(after, before);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(*terminations, 0);
}

}  // namespace
}  // namespace pivora
