// The scroll correction engine: for each scroll-wheel event it names the device, decides from the
// device's kind, the user's override and the system setting whether the event must be negated,
// remembers it for the menu and logs it when the CSV log is on. It owns the HID monitor and the
// event tap that feed it, both inert until the application starts them. Main thread only, no
// locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "PivoraCore/Scroll/Attribution.hpp"
#include "PivoraCore/Scroll/Attributor.hpp"
#include "PivoraCore/Scroll/DiagnosticLog.hpp"
#include "PivoraCore/Scroll/HIDMonitor.hpp"
#include "PivoraCore/Scroll/OverrideStore.hpp"
#include "PivoraCore/Scroll/ScrollTap.hpp"
#include "PivoraCore/Support/Clock.hpp"

namespace pivora::platform {
class Event;
class RunLoop;
class Timer;
}  // namespace pivora::platform

namespace pivora {

class DiagnosticsCenter;

class Engine {
  public:
    struct LastEvent {
        Attribution attribution;
        bool flipped = false;
        std::string name;  // the device's product name, or "(unidentified)"
        std::chrono::system_clock::time_point time;
    };

    static constexpr const char* kUnidentified = "(unidentified)";

    // Reads the system setting once; the log starts off, no timer runs, and neither the HID
    // monitor nor the tap is started. `clock` times events and device input alike; the monitor
    // and the tap report problems to `center`, or to the shared center when null.
    explicit Engine(OverrideStore overrides, TimeSource clock = monotonicNs,
                    DiagnosticsCenter* center = nullptr);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // True when the event must be negated. Reads the event only by field number; never fails.
    bool handle(const platform::Event& event);

    // While false nothing is negated, attributed, remembered or logged.
    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }

    const std::optional<LastEvent>& last() const { return last_; }
    // Called on the main thread with each new last event.
    void setOnEvent(std::function<void(const LastEvent&)> onEvent) {
        onEvent_ = std::move(onEvent);
    }

    // The cached system setting: true for natural scrolling.
    bool systemIsNatural() const { return systemNatural_; }
    // (Re)starts re-reading the system setting every 3 s on `loop`, which must outlive the engine;
    // the timer dies with the engine, so it never ticks on a destroyed one.
    void startRefreshingSystemPref(platform::RunLoop& loop);
    void startRefreshingSystemPref();

    Attributor& attributor() { return *attributor_; }
    const Attributor& attributor() const { return *attributor_; }
    OverrideStore& overrides() { return overrides_; }
    DiagnosticLog& log() { return log_; }
    // Built on this engine's attributor.
    HIDMonitor& hid() { return hid_; }
    // Its handler is handle().
    ScrollTap& tap() { return tap_; }

  private:
    void appendLogRow(const platform::Event& event, const ScrollSample& sample,
                      std::uint64_t startNs);

    // Shared with the HID monitor, which feeds it devices and activity.
    std::shared_ptr<Attributor> attributor_;
    bool enabled_ = true;
    std::optional<LastEvent> last_;
    std::function<void(const LastEvent&)> onEvent_;
    bool systemNatural_;
    DiagnosticLog log_;
    OverrideStore overrides_;
    TimeSource clock_;
    HIDMonitor hid_;
    // After everything handle() touches, so that it stops before any of it goes.
    ScrollTap tap_;
    std::unique_ptr<platform::Timer> prefTimer_;  // last: gone before anything its tick touches
};

}  // namespace pivora
