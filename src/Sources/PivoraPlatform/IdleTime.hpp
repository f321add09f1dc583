// How long the user has left the input devices alone, per type of input event.
#pragma once

#include "PivoraPlatform/Event.hpp"

namespace pivora::platform {

// Whose events count: this process's own source, the whole session, or the hardware only.
enum class EventSourceStateID : std::int32_t {
    privateState = -1,
    combinedSessionState = 0,
    hidSystemState = 1,
};

// Seconds since the last event of `type`, on the main run loop's clock; a type never seen counts
// from the session's start. The headless session's injected input counts for every state. 0 when
// no session runs (no sign that the user is away).
double secondsSinceLastEventType(EventSourceStateID state, EventType type);

}  // namespace pivora::platform
