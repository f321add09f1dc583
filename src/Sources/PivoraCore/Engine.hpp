// The scroll correction engine: for each scroll-wheel event it names the device, decides from the
// device's kind, the user's override and the system setting whether the event must be negated,
// remembers it for the menu and logs it when the CSV log is on. Main thread only, no locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "PivoraCore/Attribution.hpp"
#include "PivoraCore/Attributor.hpp"
#include "PivoraCore/Clock.hpp"
#include "PivoraCore/DiagnosticLog.hpp"
#include "PivoraCore/OverrideStore.hpp"

namespace pivora::platform {
class Event;
class RunLoop;
class Timer;
}  // namespace pivora::platform

namespace pivora {

class Engine {
  public:
    struct LastEvent {
        Attribution attribution;
        bool flipped = false;
        std::string name;  // the device's product name, or "(unidentified)"
        std::chrono::system_clock::time_point time;
    };

    // Monotonic nanoseconds; tests hand in a clock they move themselves.
    using TimeSource = std::function<std::uint64_t()>;

    static constexpr const char* kUnidentified = "(unidentified)";

    // Reads the system setting once; the log starts off and no timer runs.
    explicit Engine(OverrideStore overrides, TimeSource clock = monotonicNs);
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

  private:
    // Scroll-wheel event fields, by the platform's numbers.
    static constexpr int kScrollPhaseField = 99;
    static constexpr int kMomentumPhaseField = 123;
    static constexpr int kContinuousField = 88;
    static constexpr int kPointDelta1Field = 96;
    static constexpr int kPointDelta2Field = 97;
    static constexpr int kLineDelta1Field = 11;
    static constexpr int kLineDelta2Field = 12;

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
    std::unique_ptr<platform::Timer> prefTimer_;  // last: gone before anything its tick touches
};

}  // namespace pivora
