#include "e2e/AppFixture.hpp"

#include <signal.h>

#include <fstream>

#include "pivora-session/SessionClient.hpp"

namespace pivora::e2e {

namespace fs = std::filesystem;
using nlohmann::json;

AppFixture::AppFixture(const fs::path& bundle) {
    fs::create_directories(this->bundle().parent_path());
    fs::copy(bundle, this->bundle(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::create_directories(home / "session");
}

AppFixture::~AppFixture() {
    for (const auto& app : tools::runningApplications(home / "session"))
        ::kill(app.pid, SIGKILL);
}

std::unique_ptr<test::AppProcess> AppFixture::launch() {
    const auto log = home / ("pivora-" + std::to_string(++starts_) + ".out");
    return std::make_unique<test::AppProcess>(executable(), where(), log);
}

std::unique_ptr<test::AppProcess> AppFixture::start() {
    auto app = launch();
    app->waitUntilReady();
    return app;
}

void AppFixture::presetPermissions(bool accessibility, bool inputMonitoring) {
    test::writeFile(
        home / "session/system.json",
        json({{"accessibility", accessibility}, {"inputMonitoring", inputMonitoring}}).dump());
}

void AppFixture::presetDefaults(const json& values) {
    test::writeFile(home / "Library/Preferences/com.brivane.Pivora.json", values.dump());
}

json AppFixture::ok(test::AppProcess& app, const json& request) {
    auto reply = app.ask(request);
    EXPECT_EQ(reply["ok"], true) << request << " -> " << reply;
    return reply;
}

std::string AppFixture::statusFile() const {
    try {
        return test::readFile(logsDir() / "status.txt");
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<std::string> AppFixture::logLines() const {
    std::vector<std::string> lines;
    std::ifstream in(logsDir() / "app.log");
    for (std::string line; std::getline(in, line);) {
        // "<time> <LEVEL> <message>": keep the level and the message.
        const auto blank = line.find(' ');
        lines.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
    }
    return lines;
}

std::vector<std::string> titles(const json& items) {
    std::vector<std::string> list;
    for (const auto& item : items)
        list.push_back(item.value("title", ""));
    return list;
}

json itemTitled(const json& items, const std::string& title) {
    for (const auto& item : items)
        if (item.value("title", "") == title) return item;
    return nullptr;
}

}  // namespace pivora::e2e
