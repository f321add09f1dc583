/*
 * Runs the real application in a HOME of its own for the end-to-end tests. The constructor copies
 * the bundle and creates the session directory; a test may then write preset files, which must
 * happen before the launch that should see them. The launch helpers draw on one counter, so no two
 * processes of a test share an output file. Afterwards the tests talk to the process through ok
 * and read its status and log files, which may not exist yet.
 */
#include "e2e/AppFixture.hpp"

#include <signal.h>

#include <fstream>
#include <stdexcept>

#include "pivora-session/SessionClient.hpp"

namespace pivora::e2e {

namespace fs = std::filesystem;
using nlohmann::json;

AppFixture::AppFixture(const fs::path& bundle) {
    fs::create_directories(this->bundle().parent_path());
    // The parameter hides the member function, hence this->. Symbolic links inside the bundle are
    // copied as links; by default copy would follow them.
    fs::copy(bundle, this->bundle(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::create_directories(home / "session");
}

// The body runs before the member home is destroyed, so the session directory can still be
// searched for processes.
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

// The trap is set before the gate file appears, so the signal cannot end a shell that is not
// ready. The sleep runs in the background because a shell puts off a trap until a foreground
// command ends, while wait is interrupted at once. Since exec keeps the process identifier, each
// returned AppProcess goes on to stand for the application.
std::vector<std::unique_ptr<test::AppProcess>> AppFixture::launchTogether(int count) {
    // A shell per copy that exec's the application on SIGUSR1: the signals go out back to back
    // once every shell has set its trap and said so.
    static constexpr const char* kGate =
        "trap 'kill $! 2>/dev/null; exec \"$0\"' USR1; : > \"$1\"; "
        "while :; do sleep 5 & wait $!; done";
    std::vector<std::unique_ptr<test::AppProcess>> copies;
    std::vector<fs::path> gates;
    for (int i = 0; i < count; ++i) {
        const auto n = std::to_string(++starts_);
        gates.push_back(home / ("gate-" + n));
        // With sh -c the arguments after the script become $0, the executable, and $1, the gate
        // file.
        copies.push_back(std::make_unique<test::AppProcess>(
            "/bin/sh", where(), home / ("pivora-" + n + ".out"),
            std::vector<std::string>{"-c", kGate, executable().string(), gates.back().string()}));
    }
    for (const auto& gate : gates) {
        if (!test::waitFor([&] { return fs::exists(gate); }))
            throw std::runtime_error("a copy did not reach its gate");
    }
    for (const auto& copy : copies)
        copy->signal(SIGUSR1);
    return copies;
}

std::unique_ptr<test::AppProcess> AppFixture::launchUnreaped(int& pid) {
    const auto n = std::to_string(++starts_);
    const auto pidFile = home / ("unreaped-" + n);
    // The shell starts the copy and becomes a sleep that never waits for it.
    auto parent = std::make_unique<test::AppProcess>(
        "/bin/sh", where(), home / ("pivora-" + n + ".out"),
        std::vector<std::string>{"-c",
                                 "\"$0\" & echo $! > \"$1.new\"; mv \"$1.new\" \"$1\"; "
                                 "exec sleep 600",
                                 executable().string(), pidFile.string()});
    // The shell writes the number to a side file and renames it, so once pidFile exists its
    // content is complete and stoi cannot meet an empty file.
    if (!test::waitFor([&] { return fs::exists(pidFile); }))
        throw std::runtime_error("the unreaped copy did not start");
    pid = std::stoi(test::readFile(pidFile));
    return parent;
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
    // EXPECT records the failure and still returns the reply; ASSERT cannot be used in a function
    // that returns a value. A reply without "ok" yields null here and fails the comparison.
    EXPECT_EQ(reply["ok"], true) << request << " -> " << reply;
    return reply;
}

// A failed read gives an empty string, so callers can poll this before the file exists.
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
        // "12:00 INFO quit" becomes "INFO quit"; a line without a blank is kept whole. A missing
        // file gives no lines.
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

// The first match wins. Indexing the returned null by key gives null again, so a missing item
// fails a test's comparison instead of throwing.
json itemTitled(const json& items, const std::string& title) {
    for (const auto& item : items)
        if (item.value("title", "") == title) return item;
    return nullptr;
}

}  // namespace pivora::e2e
