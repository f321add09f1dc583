// The one active event tap that every scroll-wheel event of the session passes through: it asks
// its handler whether the event must scroll the other way and negates it in place when so. Main
// thread only.
#pragma once

#include <functional>
#include <memory>

#include "PivoraPlatform/Event.hpp"

namespace pivora::platform {
class EventTap;
class RunLoopSource;
}  // namespace pivora::platform

namespace pivora {

class DiagnosticsCenter;

class ScrollTap {
  public:
    // True: negate this event. Runs inside the tap, in the path of every scroll of the session.
    using Handler = std::function<bool(const platform::Event& event)>;

    // Not running, no handler. Problems go to `center`, or to the shared center when null.
    explicit ScrollTap(DiagnosticsCenter* center = nullptr);
    // Stops the tap: it holds this object as its context without owning it.
    ~ScrollTap();
    ScrollTap(const ScrollTap&) = delete;
    ScrollTap& operator=(const ScrollTap&) = delete;

    // Without a handler every event passes unchanged.
    void setHandler(Handler handler) { handler_ = std::move(handler); }

    bool isRunning() const { return tap_ != nullptr; }
    // Creates a session tap at the head for scroll-wheel events, puts it on the main run loop
    // and enables it; true at once when already running. False, and not running, when the
    // platform refuses the tap (no Accessibility, no session); the caller reports that.
    bool start();
    // Disables and discards the tap. No effect when not running.
    void stop();

    // Whether this process is trusted for Accessibility; with `prompt` and no trust, the
    // platform's permission prompt is shown.
    static bool accessibilityTrusted(bool prompt);

  private:
    static platform::Event* callback(platform::EventType type, platform::Event* event,
                                     void* userInfo);
    void scrolled(platform::Event& event);
    void switchedOff(const char* reason);

    Handler handler_;
    std::shared_ptr<platform::EventTap> tap_;
    std::shared_ptr<platform::RunLoopSource> source_;
    DiagnosticsCenter* center_;
};

}  // namespace pivora
