// Request lines through the headless session's command handling, as its control socket hands
// them over, with the real application delegate running: the line checks, each command's
// request checks, and what the application makes of the requests (its menu rendered and
// clicked by title path, devices added, fed values and removed, alerts answered).
//
// Input: a first byte whose bits 0 and 1 grant Accessibility and Input Monitoring before the
// application starts, then up to 16 request lines. Each input gets a session and an application
// of its own (with defaults, log and problem-report center of its own) in an emptied home
// folder, so that no input depends on another. The main run loop
// turns after each request, and its clock moves one second. Every reply must be a JSON object
// with a boolean "ok", and a refusal must say why. A request that would end the process (quit,
// by the command or the menu) is left out.
#include <stdlib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Pivora/AppDelegate.hpp"
#include "PivoraBuildConfig.hpp"
#include "PivoraCore/Diagnostics/AppLog.hpp"
#include "PivoraCore/Diagnostics/DiagnosticsCenter.hpp"
#include "PivoraPlatform/Application.hpp"
#include "PivoraPlatform/HeadlessSession.hpp"
#include "PivoraPlatform/JsonDecoding.hpp"
#include "PivoraPlatform/RunLoop.hpp"
#include "PivoraPlatform/UserDefaults.hpp"
#include "ScratchFiles.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace pivora;
using platform::HeadlessSession;
using platform::RunLoop;

namespace {

constexpr std::size_t kMaxRequests = 16;

fs::path* home = nullptr;  // leaked, so that it outlives everything using it

void prepareOnce() {
    if (home) return;
    home = new fs::path(pivora::fuzz::makeScratchFolder("pivora-fuzz"));
    setenv("HOME", home->c_str(), 1);
    setenv("PIVORA_SESSION_DIR", (*home / "session").c_str(), 1);
    RunLoop::main().useManualClock(true);
    // The application object serves "quit" in the session it starts; the inputs run in sessions
    // of their own, where "quit" is not available.
    platform::Application::shared();
    HeadlessSession::end();
    RunLoop::main().runUntilIdle();
}

// What one input's application works with, in a home folder emptied for it: defaults, log and
// problem-report center of its own, so that no value of an earlier input is seen.
struct Home {
    Home() {
        fs::remove_all(*home);
        fs::create_directories(*home);
    }

    platform::UserDefaults defaults{
        platform::UserDefaults::fileForDomain(build::kBundleIdentifier)};
    AppLog log{(*home / "Library/Logs/Pivora").string(), 262'144, 4};
    DiagnosticsCenter diagnostics{DiagnosticsCenter::defaultQueuePath(), nullptr, defaults, log};
};

// The requests that would end the process; the same decoding as the session's.
bool endsTheProcess(std::string_view line) {
    const json request = platform::decodeJson(line);
    if (!request.is_object()) return false;
    const auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string()) return false;
    if (*cmd == "quit") return true;
    const auto path = request.find("path");
    return *cmd == "menu.click" && path != request.end() && path->is_array() && !path->empty() &&
           (*path)[0] == "Quit Pivora";
}

void checkReply(const std::string& reply) {
    const json answer = json::parse(reply, nullptr, false);
    if (!answer.is_object()) std::abort();
    const auto ok = answer.find("ok");
    if (ok == answer.end() || !ok->is_boolean()) std::abort();
    if (!ok->get<bool>()) {
        const auto error = answer.find("error");
        if (error == answer.end() || !error->is_string() ||
            error->get_ref<const std::string&>().empty())
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    prepareOnce();
    Home files;

    auto& session = HeadlessSession::start();
    checkReply(session.performLine(json{
        {"cmd", "system"},
        {"accessibility", (data[0] & 1) != 0},
        {"inputMonitoring",
         (data[0] & 2) != 0}}.dump()));
    AppDelegate::Environment environment;
    environment.defaults = &files.defaults;
    environment.log = &files.log;
    environment.diagnostics = &files.diagnostics;
    const auto start = RunLoop::main().now();
    const auto wall = std::chrono::system_clock::now();
    environment.now = [start, wall] {
        return wall + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                          RunLoop::main().now() - start);
    };
    environment.updates = UpdateController::Environment::runningApplication();
    environment.updates.defaults = &files.defaults;
    environment.updates.log = &files.log;
    environment.updates.diagnostics = &files.diagnostics;
    // The update controller lets go of its core on its own queue, behind a check that may still
    // run there with the files above; the core holds the only copy of this promise.
    auto gone = std::make_shared<std::promise<void>>();
    auto coreGone = gone->get_future();
    environment.updates.terminate =
        [held = std::shared_ptr<void>(nullptr, [gone](void*) { gone->set_value(); })] {};
    auto delegate = std::make_unique<AppDelegate>(std::move(environment));
    gone.reset();
    delegate->applicationDidFinishLaunching();
    RunLoop::main().runUntilIdle();

    std::string_view lines(reinterpret_cast<const char*>(data) + 1, size - 1);
    for (std::size_t served = 0; served < kMaxRequests && !lines.empty(); ++served) {
        const auto end = lines.find('\n');
        const auto line = lines.substr(0, end);
        lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
        if (endsTheProcess(line)) continue;
        checkReply(session.performLine(line));
        RunLoop::main().runUntilIdle();
        RunLoop::main().advance(std::chrono::seconds(1));
    }

    delegate.reset();
    if (!RunLoop::main().runUntil(
            [&] { return coreGone.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            std::chrono::seconds(60)))
        std::abort();  // the last update check never ended
    HeadlessSession::end();
    RunLoop::main().runUntilIdle();
    files.diagnostics.waitIdle();
    files.log.flush();
    return 0;
}
