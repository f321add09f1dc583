// An event tap: a callback that sees the session's input events of chosen types before
// applications do, and may change them. In the headless session, every event injected through the
// control socket passes through the taps whose run-loop source is on the main run loop.
#pragma once

#include <cstdint>
#include <memory>

#include "PivoraPlatform/Event.hpp"

namespace pivora::platform {

class RunLoopSource;

// Where a tap sits in the flow of events; taps nearer the hardware see an event first.
enum class EventTapLocation : std::uint32_t { hid = 0, session = 1, annotatedSession = 2 };
// Among the taps of one location: before all others, or after them.
enum class EventTapPlacement : std::uint32_t { headInsert = 0, tailAppend = 1 };
// An active tap may change events; a listen-only tap sees them and changes nothing.
enum class EventTapOptions : std::uint32_t { defaultTap = 0, listenOnly = 1 };

using EventMask = std::uint64_t;

constexpr EventMask eventMaskBit(EventType type) {
    return EventMask{1} << static_cast<std::uint32_t>(type);
}

class EventTap {
  public:
    // Runs on the main run loop for each event of the tap's mask, and with type
    // tapDisabledByTimeout or tapDisabledByUserInput after the system has switched the tap off.
    // `userInfo` is the pointer given at creation (not retained). Returns the event to pass on:
    // normally `event` itself; null drops the event.
    using Callback = Event* (*)(EventType type, Event* event, void* userInfo);

    // A new tap, enabled. Null when no headless session runs, the process is not trusted for
    // Accessibility, the system refuses the tap (the session's "tapCreateFails"), or `callback`
    // is null.
    static std::shared_ptr<EventTap> create(EventTapLocation location, EventTapPlacement placement,
                                            EventTapOptions options, EventMask mask,
                                            Callback callback, void* userInfo);

    // Destroying the last reference invalidates the tap.
    ~EventTap();
    EventTap(const EventTap&) = delete;
    EventTap& operator=(const EventTap&) = delete;

    // A disabled tap is skipped; enabling an invalidated tap does nothing.
    void enable(bool enable);
    bool isEnabled() const;

    // For good: the tap and its sources run nothing more, and the session forgets the tap.
    void invalidate();
    bool isValid() const;

    // The source through which the callback runs; add it to the main run loop. Never null.
    std::shared_ptr<RunLoopSource> createRunLoopSource(int order = 0);

    struct Impl;

  private:
    explicit EventTap(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;  // shared with the session, which holds it weakly
};

}  // namespace pivora::platform
