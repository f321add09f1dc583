// The running application's costs. In this process, with the delegate assembled as the program
// assembles it: the tap's handler per wheel-mouse event (as the engine benchmark's Handle
// measures it), one event through the session's tap (socket excluded, as the engine benchmark's
// ThroughTheSession measures it), the status menu with 16 devices, rebuilt in place and opened
// through the session's menu request, with how often each opening reads the session's
// system.json, and the main thread's longest block while 100 devices come and go. As a real
// process of the built bundle: launch to the first status file with both permissions (median of
// 20 launches), and 60 s without input (CPU time and wake-ups of every thread).
//   bench/app/app_benchmarks            (or bench/app/compare-with-engine for the ratio)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "Pivora/AppDelegate.hpp"
#include "PivoraCore/Diagnostics/AppLog.hpp"
#include "PivoraCore/Diagnostics/DiagnosticsCenter.hpp"
#include "PivoraCore/Scroll/ScrollFields.hpp"
#include "PivoraPlatform/Event.hpp"
#include "PivoraPlatform/HeadlessSession.hpp"
#include "PivoraPlatform/Menu.hpp"
#include "PivoraPlatform/RunLoop.hpp"
#include "PivoraPlatform/StatusItem.hpp"
#include "PivoraPlatform/UserDefaults.hpp"
#include "support/AppProcess.hpp"
#include "support/FileOpens.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Activity is renewed this often, as in the engine benchmark.
constexpr std::int64_t kActivityEvery = 256;

// The delegate launched in a session of this process, both permissions granted, automatic
// updates off.
class InProcessApp {
  public:
    explicit InProcessApp(const fs::path& home)
        : defaults_(home / "Library/Preferences/com.brivane.Pivora.json"),
          log_((home / "Library/Logs/Pivora").string(), 262'144, 4),
          diagnostics_((home / "Library/Application Support/Pivora/diag-queue.json").string(),
                       nullptr, defaults_, log_) {
        env_.set("HOME", home.string());
        env_.set("PIVORA_SESSION_DIR", (home / "session").string());
        session_ = &platform::HeadlessSession::start();
        session_->perform({{"cmd", "system"}, {"accessibility", true}, {"inputMonitoring", true}});
        // No check reaches for the network, nor outlives the defaults here on the update queue.
        defaults_.set("automaticUpdates", false);
        delegate_ = std::make_unique<AppDelegate>(environment());
        delegate_->applicationDidFinishLaunching();
    }
    ~InProcessApp() {
        delegate_.reset();
        platform::HeadlessSession::end();
        platform::RunLoop::main().runUntilIdle();
    }

    // A device through the session's HID system, as hid.add brings it.
    void addDevice(std::int64_t ref, const std::string& name, std::int64_t vendor,
                   std::int64_t product, std::vector<platform::HIDElement> elements) {
        session_->addDevice(ref,
                            {{"Product", name},
                             {"VendorID", vendor},
                             {"ProductID", product},
                             {"SerialNumber", "s" + std::to_string(ref)}},
                            std::move(elements));
        platform::RunLoop::main().runUntilIdle();
    }

    platform::HeadlessSession& session() { return *session_; }
    AppDelegate& delegate() { return *delegate_; }

  private:
    // As the program assembles it, but with defaults, log and problem-report center of this
    // home: each benchmark has a home of its own.
    AppDelegate::Environment environment() {
        auto environment = AppDelegate::Environment::runningApplication();
        environment.defaults = environment.updates.defaults = &defaults_;
        environment.log = environment.updates.log = &log_;
        environment.diagnostics = environment.updates.diagnostics = &diagnostics_;
        return environment;
    }

    test::ScopedEnvironment env_;
    platform::HeadlessSession* session_ = nullptr;
    platform::UserDefaults defaults_;
    AppLog log_;
    DiagnosticsCenter diagnostics_;
    std::unique_ptr<AppDelegate> delegate_;
};

fs::path benchHome() {
    static test::TemporaryDirectory home;
    return home.path();
}

// A wheel click: lines, points and a fixed-point delta, no phase.
platform::Event wheelEvent() {
    platform::Event event;
    event.setIntegerValueField(99, 0);
    event.setIntegerValueField(96, -12);
    event.setIntegerValueField(11, -1);
    event.setDoubleValueField(93, -1.25);
    return event;
}

void BM_AppScrollEvent(benchmark::State& state) {
    InProcessApp app(benchHome() / "scroll");
    app.addDevice(1, "Wheel Mouse", 1133, 49, {{1, 2}, {1, 0x30}, {1, 0x31}, {1, 0x38}});
    app.addDevice(2, "Magic Trackpad", 1452, 804, {{13, 5}, {13, 0x22}, {1, 0x30}});
    const platform::Event event = wheelEvent();
    const platform::HIDValue wheel({1, 0x38}, -1);
    std::int64_t n = 0, flipped = 0;
    for (auto _ : state) {
        if (n++ % kActivityEvery == 0) {
            state.PauseTiming();
            (void)app.session().inputValue(1, wheel);
            state.ResumeTiming();
        }
        auto delivered = app.session().postEvent(event);
        flipped += delivered && delivered->integerValueField(ScrollFields::intAxes[0]) == 1;
        benchmark::DoNotOptimize(delivered);
    }
    if (flipped != n) state.SkipWithError("not every event was negated");
}
BENCHMARK(BM_AppScrollEvent);

// The tap's own decision in the running application: its handler, the delegate's engine fed by
// the HID monitor, as the engine benchmark's Handle measures it (the negation that follows is
// the same nine fields either way).
void BM_AppTapHandler(benchmark::State& state) {
    InProcessApp app(benchHome() / "handler");
    app.addDevice(1, "Wheel Mouse", 1133, 49, {{1, 2}, {1, 0x30}, {1, 0x31}, {1, 0x38}});
    app.addDevice(2, "Magic Trackpad", 1452, 804, {{13, 5}, {13, 0x22}, {1, 0x30}});
    Engine& engine = app.delegate().engine();
    const platform::Event event = wheelEvent();
    const platform::HIDValue wheel({1, 0x38}, -1);
    std::int64_t n = 0, flipped = 0;
    for (auto _ : state) {
        if (n++ % kActivityEvery == 0) {
            state.PauseTiming();
            (void)app.session().inputValue(1, wheel);
            state.ResumeTiming();
        }
        const bool flip = engine.handle(event);
        flipped += flip;
        benchmark::DoNotOptimize(flip);
    }
    if (flipped != n) state.SkipWithError("not every event was negated");
}
BENCHMARK(BM_AppTapHandler);

// The delegate with 16 devices, half of them trackpads, as the menu benchmarks open it.
void addSixteenDevices(InProcessApp& app) {
    for (int i = 0; i < 16; ++i) {
        const bool pad = i % 2 == 1;
        app.addDevice(i + 1, (pad ? "Magic Trackpad " : "Wheel Mouse ") + std::to_string(15 - i),
                      pad ? 1452 : 1133, pad ? 804 : 49,
                      pad ? std::vector<platform::HIDElement>{{13, 5}, {1, 0x30}}
                          : std::vector<platform::HIDElement>{{1, 2}, {1, 0x38}});
    }
}

// How often `open` reads the session's system.json, over a few openings, per opening.
template <class Open>
double systemReadsPerOpening(const fs::path& home, Open open) {
    constexpr int kOpenings = 20;
    const auto file = home / "session/system.json";
    test::FileOpens opens({file.parent_path()});
    if (!opens.watching()) return -1;
    for (int i = 0; i < kOpenings; ++i)
        open();
    return static_cast<double>(opens.take(file)) / kOpenings;
}

// The menu rebuilt in place, outside any request of the session's.
void BM_MenuWith16Devices(benchmark::State& state) {
    InProcessApp app(benchHome() / "menu");
    addSixteenDevices(app);
    auto& menu = *app.delegate().statusItem()->menu();
    state.counters["system_reads"] =
        systemReadsPerOpening(benchHome() / "menu", [&] { menu.prepareToOpen(); });
    for (auto _ : state) {
        menu.prepareToOpen();
        benchmark::DoNotOptimize(menu.items().data());
    }
    if (app.delegate().engine().attributor().connected().size() != 16)
        state.SkipWithError("not all 16 devices arrived");
}
BENCHMARK(BM_MenuWith16Devices)->Unit(benchmark::kMicrosecond);

// The menu as the session opens it for the menu request: rebuilt and rendered for the reply.
void BM_MenuRequestWith16Devices(benchmark::State& state) {
    InProcessApp app(benchHome() / "menu-request");
    addSixteenDevices(app);
    const json request = {{"cmd", "menu"}};
    state.counters["system_reads"] = systemReadsPerOpening(
        benchHome() / "menu-request", [&] { (void)app.session().perform(request); });
    for (auto _ : state) {
        auto reply = app.session().perform(request);
        benchmark::DoNotOptimize(reply);
    }
    if (app.delegate().engine().attributor().connected().size() != 16)
        state.SkipWithError("not all 16 devices arrived");
}
BENCHMARK(BM_MenuRequestWith16Devices)->Unit(benchmark::kMicrosecond);

// The main thread's longest block while 100 devices arrive one after another and then leave: each
// arrival or removal runs the HID monitor's callbacks and the status file's rewrite there, the
// thread that also runs the event tap, so a scroll event would wait that long. The target is
// 1 ms. One iteration is the 200 changes, timed one by one; its time is the longest of them.
void BM_DeviceChurn(benchmark::State& state) {
    constexpr int kDevices = 100;
    constexpr double kTargetMs = 1.0;
    InProcessApp app(benchHome() / "churn");
    double longest = 0;  // seconds, over every iteration
    for (auto _ : state) {
        double longestHere = 0;
        auto timed = [&](const auto& change) {
            const auto start = Clock::now();
            change();
            platform::RunLoop::main().runUntilIdle();
            longestHere =
                std::max(longestHere, std::chrono::duration<double>(Clock::now() - start).count());
        };
        for (int i = 1; i <= kDevices; ++i) {
            timed([&] {
                app.session().addDevice(i,
                                        {{"Product", "Wheel Mouse " + std::to_string(i)},
                                         {"VendorID", 1133},
                                         {"ProductID", 49},
                                         {"SerialNumber", "s" + std::to_string(i)}},
                                        std::vector<platform::HIDElement>{{1, 2}, {1, 0x38}});
            });
        }
        if (app.delegate().engine().attributor().connected().size() != kDevices) {
            state.SkipWithError("not all devices arrived");
            break;
        }
        for (int i = 1; i <= kDevices; ++i)
            timed([&] { app.session().removeDevice(i); });
        state.SetIterationTime(longestHere);
        longest = std::max(longest, longestHere);
    }
    app.delegate().status().flush();
    state.counters["longest_ms"] = longest * 1e3;
    state.SetLabel(std::string("target <= 1 ms: ") +
                   (longest * 1e3 <= kTargetMs ? "met" : "MISSED"));
}
BENCHMARK(BM_DeviceChurn)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// A copy of the built bundle with both permissions granted and automatic updates off, so that
// nothing reaches for the network.
test::AppEnvironment preparedHome(const std::string& name) {
    const auto home = benchHome() / name;
    fs::create_directories(home / "Applications");
    fs::create_directories(home / "session");
    fs::create_directories(home / "Library/Preferences");
    if (!fs::exists(home / "Applications/Pivora.app"))
        fs::copy(PIVORA_APP_BUNDLE, home / "Applications/Pivora.app", fs::copy_options::recursive);
    std::ofstream(home / "session/system.json")
        << R"({"accessibility": true, "inputMonitoring": true})";
    std::ofstream(home / "Library/Preferences/com.brivane.Pivora.json")
        << R"({"automaticUpdates": false})";
    return {home, home / "session"};
}

fs::path executableIn(const test::AppEnvironment& where) {
    return where.home / "Applications/Pivora.app/Contents/MacOS/Pivora";
}

void BM_StartUp(benchmark::State& state) {
    const auto where = preparedHome("startup");
    const auto status = where.home / "Library/Logs/Pivora/status.txt";
    for (auto _ : state) {
        fs::remove(status);
        const auto start = Clock::now();
        test::AppProcess app(executableIn(where), where, where.home / "out.log");
        while (!fs::exists(status) && app.running())
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!app.running()) {
            state.SkipWithError("the application exited");
            break;
        }
        app.waitUntilReady();
        (void)app.ask({{"cmd", "quit"}});
        (void)app.waitForExit();
    }
}
BENCHMARK(BM_StartUp)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

struct ThreadUse {
    double cpuNs = 0;
    double wakeUps = 0;  // voluntary context switches: each is a sleep that ended
};

// Summed over every thread of `pid`.
ThreadUse threadUse(int pid) {
    ThreadUse use;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream sched(task.path() / "schedstat");
        double runNs = 0;
        if (sched >> runNs) use.cpuNs += runNs;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                use.wakeUps += std::stod(line.substr(line.find(':') + 1));
    }
    return use;
}

void BM_Idle60s(benchmark::State& state) {
    const auto where = preparedHome("idle");
    for (auto _ : state) {
        test::AppProcess app(executableIn(where), where, where.home / "out.log");
        app.waitUntilReady();
        std::this_thread::sleep_for(std::chrono::seconds(1));  // past start-up
        const auto before = threadUse(app.pid());
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(60));
        const auto after = threadUse(app.pid());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        state.counters["cpu_ms"] = (after.cpuNs - before.cpuNs) / 1e6;
        state.counters["wakeups"] = after.wakeUps - before.wakeUps;
        (void)app.ask({{"cmd", "quit"}});
        (void)app.waitForExit();
    }
}
BENCHMARK(BM_Idle60s)->UseManualTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace pivora

BENCHMARK_MAIN();
