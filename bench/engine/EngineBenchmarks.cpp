// handle() per scroll event with 1, 2, 16, 64 and 256 connected devices, the CSV log off and on,
// for a wheel mouse and for a trackpad gesture; the negation of the nine deltas; and one event
// through the headless session with the engine's tap running, beside the same without the tap
// (what the session's own delivery costs). Median per event of ten repetitions run in random
// order, so that a change in the machine's load weighs on every row alike; at the end the
// program prints how the cost of a wheel-mouse event grows with the number of devices, as
// ratios of this run's own rows (targets: 16 devices at most 1.15 times 1 device, 256 at most
// 1.25 times 16). From the build directory:
//   bench/engine/engine_benchmarks
#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "PivoraCore/Scroll/Engine.hpp"
#include "PivoraCore/Scroll/ScrollFields.hpp"
#include "PivoraCore/Support/Clock.hpp"
#include "PivoraPlatform/Event.hpp"
#include "PivoraPlatform/HeadlessSession.hpp"
#include "PivoraPlatform/UserDefaults.hpp"
#include "support/MedianReporter.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora {
namespace {

// Activity is renewed this often, so that it stays within the windows at any speed; the
// amortized cost is a fraction of a nanosecond.
constexpr std::int64_t kActivityEvery = 256;
// The log is switched off and on this often, which rotates it and keeps the disk use small.
constexpr std::int64_t kRotateEvery = 16'384;

// The engine with `deviceCount` devices: the one that scrolls, the other scrolling one when
// there is room, and mice and trackpads with old input after them.
class Session {
  public:
    Session(int deviceCount, bool logOn, bool gesture) {
        env_.set("HOME", home_.path().string());
        env_.set("PIVORA_SESSION_DIR", (home_ / "session").string());
        defaults_.emplace(home_ / "prefs.json");
        engine_.emplace(OverrideStore(*defaults_));
        Attributor& attributor = engine_->attributor();
        const std::uint64_t old = monotonicNs() - 10'000'000'000ULL;
        // The scrolling devices sort last, so that a pass over the table would visit them last.
        attributor.deviceAdded(gesture ? pad_ : wheel_);
        if (deviceCount >= 2) attributor.deviceAdded(gesture ? wheel_ : pad_);
        for (int i = 2; i < deviceCount; ++i) {
            const bool touch = i % 2 == 0;
            DeviceInfo other(touch ? "Magic Trackpad" : "Wheel Mouse", touch ? 1452 : 1133,
                             touch ? 804 : 49, "USB", "other" + std::to_string(i), 0);
            attributor.deviceAdded(other);
            attributor.recordActivity(other.key(), !touch, old);
        }
        engine_->overrides().set(OverrideMode::traditional, "1133:49:other3");
        if (logOn) engine_->log().setOn(true);
    }

    Engine& engine() { return *engine_; }
    const DeviceInfo& wheel() const { return wheel_; }
    const DeviceInfo& pad() const { return pad_; }

  private:
    test::TemporaryDirectory home_;
    test::ScopedEnvironment env_;
    std::optional<platform::UserDefaults> defaults_;
    std::optional<Engine> engine_;
    const DeviceInfo wheel_{"Logitech MX Master 3", 9998,       45082,
                            "Bluetooth Low Energy", "zz-wheel", 0};
    const DeviceInfo pad_{"Magic Trackpad", 9999, 613, "Bluetooth", "zz-pad", 0};
};

platform::Event scrollEvent(bool gesture) {
    platform::Event event;
    event.setIntegerValueField(99, gesture ? 2 : 0);
    event.setIntegerValueField(88, gesture ? 1 : 0);
    event.setIntegerValueField(96, -12);
    event.setIntegerValueField(11, -1);
    event.setDoubleValueField(93, -1.25);
    return event;
}

void BM_Handle(benchmark::State& state) {
    const int devices = static_cast<int>(state.range(0));
    const bool logOn = state.range(1) != 0;
    const bool gesture = state.range(2) != 0;
    Session session(devices, logOn, gesture);
    Engine& engine = session.engine();
    const DeviceInfo& device = gesture ? session.pad() : session.wheel();
    const platform::Event event = scrollEvent(gesture);
    std::int64_t n = 0;
    for (auto _ : state) {
        if (n % kActivityEvery == 0)
            engine.attributor().recordActivity(device.key(), !gesture, monotonicNs());
        if (logOn && n % kRotateEvery == kRotateEvery - 1) {
            state.PauseTiming();
            engine.log().setOn(false);
            engine.log().setOn(true);
            state.ResumeTiming();
        }
        ++n;
        benchmark::DoNotOptimize(engine.handle(event));
    }
    if (!engine.last() || engine.last()->attribution.deviceKey != device.key())
        state.SkipWithError("the event was not attributed to the scrolling device");
    if (logOn && !engine.log().isOn()) state.SkipWithError("the log could not be written");
}
BENCHMARK(BM_Handle)
    ->ArgNames({"devices", "log", "gesture"})
    ->ArgsProduct({{1, 2, 16, 64, 256}, {0, 1}, {0, 1}})
    ->MinTime(0.2)
    ->Repetitions(10)
    ->ReportAggregatesOnly();

void BM_Invert(benchmark::State& state) {
    platform::Event event = scrollEvent(false);
    for (auto _ : state) {
        ScrollFields::invert(event);
        benchmark::DoNotOptimize(event);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Invert);

// A wheel-mouse event through the session: the tap's callback, handle() and the negation, or
// with no tap the session's delivery alone.
void BM_ThroughTheSession(benchmark::State& state) {
    const bool tapRunning = state.range(0) != 0;
    Session session(2, false, false);
    auto& headless = platform::HeadlessSession::start();
    headless.perform({{"cmd", "system"}, {"accessibility", true}});
    Engine& engine = session.engine();
    if (tapRunning && !engine.tap().start()) state.SkipWithError("the tap did not start");
    const platform::Event event = scrollEvent(false);
    std::int64_t n = 0;
    std::int64_t flipped = 0;
    for (auto _ : state) {
        if (n++ % kActivityEvery == 0)
            engine.attributor().recordActivity(session.wheel().key(), true, monotonicNs());
        auto delivered = headless.postEvent(event);
        flipped += delivered && delivered->integerValueField(ScrollFields::intAxes[0]) == 1;
        benchmark::DoNotOptimize(delivered);
    }
    if (tapRunning && flipped != n) state.SkipWithError("not every event was negated");
    engine.tap().stop();
    platform::HeadlessSession::end();
}
BENCHMARK(BM_ThroughTheSession)->ArgName("tap")->Arg(0)->Arg(1);

}  // namespace
}  // namespace pivora

int main(int argc, char** argv) {
    // Rows in random order unless the command line says otherwise.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    pivora::bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto wheel = [&](int devices) {
        return reporter.realTime("BM_Handle/devices:" + std::to_string(devices) +
                                 "/log:0/gesture:0");
    };
    std::printf("\n");
    pivora::bench::printRatio("a wheel-mouse event, 16 devices / 1 device", wheel(16), wheel(1),
                              1.15, "ns");
    pivora::bench::printRatio("a wheel-mouse event, 256 devices / 16 devices", wheel(256),
                              wheel(16), 1.25, "ns");
    if (wheel(64) && wheel(16))
        std::printf("a wheel-mouse event, 64 devices / 16 devices: %.3f ns / %.3f ns = %.2f\n",
                    *wheel(64), *wheel(16), *wheel(64) / *wheel(16));
    return 0;
}
