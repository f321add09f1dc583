// What every end-to-end test of the application starts from: a HOME and a session directory of
// its own, a copy of a built bundle in it, and helpers to start the real program, ask it things
// and read the files it keeps.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/AppProcess.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora::e2e {

class AppFixture : public ::testing::Test {
  protected:
    // Copies `bundle` to HOME/Applications/Pivora.app.
    explicit AppFixture(const std::filesystem::path& bundle = PIVORA_APP_BUNDLE);
    // Ends every application still running in the session (one a relaunch started, say).
    ~AppFixture() override;

    std::filesystem::path bundle() const { return home / "Applications/Pivora.app"; }
    std::filesystem::path executable() const { return bundle() / "Contents/MacOS/Pivora"; }
    test::AppEnvironment where() const { return {home.path(), home / "session"}; }

    // Starts the bundle's program and waits for its socket. Each start has its own output file.
    std::unique_ptr<test::AppProcess> start();
    // Starts it without waiting (for a copy that is expected to exit at once).
    std::unique_ptr<test::AppProcess> launch();
    // Starts `count` copies together: each is held at a gate until every one is there, then all
    // are let go at the same moment. Waits for none of their sockets.
    std::vector<std::unique_ptr<test::AppProcess>> launchTogether(int count);
    // Starts a copy whose parent never waits for it, so that once it has ended the system still
    // lists it, as terminated. Returns the parent, which takes the copy with it when it goes, and
    // sets `pid` to the copy's process identifier.
    std::unique_ptr<test::AppProcess> launchUnreaped(int& pid);

    // The session's system state before any process runs: both permissions as given.
    void presetPermissions(bool accessibility, bool inputMonitoring);
    // Writes the application's defaults file as the store keeps it.
    void presetDefaults(const nlohmann::json& values);

    // The reply, which must be ok.
    static nlohmann::json ok(test::AppProcess& app, const nlohmann::json& request);

    std::filesystem::path logsDir() const { return home / "Library/Logs/Pivora"; }
    std::filesystem::path marker() const {
        return home / "Library/Application Support/Pivora/running";
    }
    std::string statusFile() const;             // empty while missing
    std::vector<std::string> logLines() const;  // the messages of app.log, level first

    test::TemporaryDirectory home;

  private:
    int starts_ = 0;
};

// The titles of a menu reply's items, in order (separators as "").
std::vector<std::string> titles(const nlohmann::json& items);
// The item titled `title` among `items`; a null value when there is none.
nlohmann::json itemTitled(const nlohmann::json& items, const std::string& title);

}  // namespace pivora::e2e
