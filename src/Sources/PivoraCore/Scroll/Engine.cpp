/*
 * Turns a scroll event into a yes or no on negation. The event becomes a sample, the attributor
 * names its device, and the device's kind and override give a desired direction that is compared
 * with the cached system setting. The outcome is kept in last_, from which the listener and the
 * log row are served. The HID monitor writes into the same attributor by the same clock, so input
 * times and event times can be compared.
 */
#include "PivoraCore/Scroll/Engine.hpp"

#include <utility>

#include "PivoraCore/Scroll/Policy.hpp"
#include "PivoraCore/Scroll/ScrollFields.hpp"
#include "PivoraCore/Scroll/SystemScrollPref.hpp"
#include "PivoraPlatform/Event.hpp"
#include "PivoraPlatform/RunLoop.hpp"
#include "PivoraPlatform/Timer.hpp"

namespace pivora {

namespace {

double wallSeconds(std::chrono::system_clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

}  // namespace

// The monitor is given the members attributor_ and clock_, so both must be declared before hid_;
// the clock parameter has already been moved from.
Engine::Engine(OverrideStore overrides, TimeSource clock, DiagnosticsCenter* center)
    : attributor_(std::make_shared<Attributor>()),
      systemNatural_(SystemScrollPref::isNatural()),
      overrides_(std::move(overrides)),
      clock_(std::move(clock)),
      hid_(attributor_, center, clock_),
      tap_(center) {
    // The engine owns the tap, so the handler never outlives what it refers to.
    tap_.setHandler([this](const platform::Event& event) { return handle(event); });
}

// Defined here because the header only forward-declares the timer, and its unique_ptr needs the
// complete type to delete it.
Engine::~Engine() = default;

bool Engine::handle(const platform::Event& event) {
    if (!enabled_) return false;
    // Only the log's processing time needs a reading before the event's own; without the log
    // the clock is read once.
    const bool timed = log_.isOn();
    const std::uint64_t startNs = timed ? clock_() : 0;
    const ScrollSample sample = ScrollFields::sample(event, clock_());

    // Filled in place: the strings keep their capacity from one event to the next.
    if (!last_) last_ = LastEvent{};
    LastEvent& last = *last_;
    const DeviceInfo* device = attributor_->attribute(sample, last.attribution);
    // Overrides are stored by device key, so an event without a named device is judged by its
    // assumed kind alone.
    const OverrideMode mode = last.attribution.deviceKey
                                  ? overrides_.mode(*last.attribution.deviceKey)
                                  : OverrideMode::automatic;
    const bool flipped =
        Policy::needsFlip(Policy::desired(last.attribution.kind, mode), systemNatural_);
    last.flipped = flipped;
    // Copied, because the device pointer is good only until the attributor next adds or removes a
    // device.
    last.name.assign(device ? std::string_view(device->name()) : kUnidentified);
    last.time = std::chrono::system_clock::now();
    if (onEvent_) onEvent_(last);

    // Asked again because the listener may have switched the log on; startNs is then 0, and the
    // sample's own time takes its place.
    if (log_.isOn()) appendLogRow(event, sample, timed ? startNs : sample.timeNs);
    return flipped;
}

void Engine::appendLogRow(const platform::Event& event, const ScrollSample& sample,
                          std::uint64_t startNs) {
    const std::uint64_t nowNs = clock_();
    // A start that is not earlier gives 0, since the unsigned difference would wrap; 12,500 ns
    // gives 12.5.
    const double procUs = nowNs > startNs ? static_cast<double>(nowNs - startNs) / 1000.0 : 0.0;
    const LastEvent& last = *last_;
    log_.appendRow(DiagnosticLog::Row{
        .wall = wallSeconds(std::chrono::system_clock::now()),
        .uptimeNs = sample.timeNs,
        .device = last.name,
        .kind = rawValue(last.attribution.kind),
        .reason = rawValue(last.attribution.reason),
        .lagMs = last.attribution.lagMs,
        .flip = last.flipped,
        .systemNatural = systemNatural_,
        .phase = sample.scrollPhase,
        .momentum = sample.momentumPhase,
        .continuous = sample.isContinuous,
        .pt1 = event.integerValueField(ScrollFields::pointAxes[0]),
        .pt2 = event.integerValueField(ScrollFields::pointAxes[1]),
        .line1 = event.integerValueField(ScrollFields::intAxes[0]),
        .line2 = event.integerValueField(ScrollFields::intAxes[1]),
        .procUs = procUs,
    });
}

void Engine::startRefreshingSystemPref(platform::RunLoop& loop) {
    // The old timer goes first, so a restart never leaves two of them ticking.
    prefTimer_.reset();
    prefTimer_ = platform::Timer::scheduled(
        loop, platform::Timer::Seconds(3.0), platform::Timer::Seconds(1.0), /*repeats=*/true,
        [this] { systemNatural_ = SystemScrollPref::isNatural(); });
}

void Engine::startRefreshingSystemPref() {
    startRefreshingSystemPref(platform::RunLoop::main());
}

}  // namespace pivora
