// handle() per scroll event with 2 and 16 connected devices, the CSV log off and on, for a wheel
// mouse and for a trackpad gesture; the negation of the nine deltas; and one event through the
// headless session with the engine's tap running, beside the same without the tap (what the
// session's own delivery costs). Median per event, from the build directory:
//   bench/engine/engine_benchmarks --benchmark_repetitions=10
//   --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "PivoraCore/Scroll/Engine.hpp"
#include "PivoraCore/Scroll/ScrollFields.hpp"
#include "PivoraCore/Support/Clock.hpp"
#include "PivoraPlatform/Event.hpp"
#include "PivoraPlatform/HeadlessSession.hpp"
#include "PivoraPlatform/UserDefaults.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora {
namespace {

// Activity is renewed this often, so that it stays within the windows at any speed; the
// amortized cost is a fraction of a nanosecond.
constexpr std::int64_t kActivityEvery = 256;
// The log is switched off and on this often, which rotates it and keeps the disk use small.
constexpr std::int64_t kRotateEvery = 16'384;

class Session {
  public:
    Session(int deviceCount, bool logOn) {
        env_.set("HOME", home_.path().string());
        env_.set("PIVORA_SESSION_DIR", (home_ / "session").string());
        defaults_.emplace(home_ / "prefs.json");
        engine_.emplace(OverrideStore(*defaults_));
        Attributor& attributor = engine_->attributor();
        const std::uint64_t old = monotonicNs() - 10'000'000'000ULL;
        // The scrolling devices sort last, so that every pass over the table visits them last.
        attributor.deviceAdded(wheel_);
        attributor.deviceAdded(pad_);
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
    Session session(devices, logOn);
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
    ->ArgsProduct({{2, 16}, {0, 1}, {0, 1}});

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
    Session session(2, false);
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
