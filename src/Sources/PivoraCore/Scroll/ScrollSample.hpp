// What the attributor is told about one scroll event.
#pragma once

#include <cstdint>

namespace pivora {

struct ScrollSample {
    std::uint64_t timeNs = 0;  // monotonic time the engine received the event
    std::int64_t scrollPhase =
        0;  // 0 none, 1 began, 2 changed, 4 ended, 8 cancelled, 128 may-begin
    std::int64_t momentumPhase = 0;  // 0 none, 1 begin, 2 continue, 3 end
    bool isContinuous = false;       // carried for the log only

    // Gesture and momentum events carry a phase; wheel clicks carry none.
    bool isPhased() const { return scrollPhase != 0 || momentumPhase != 0; }
    // Began or may-begin: a new gesture, which must not inherit the previous device.
    bool startsSequence() const { return scrollPhase == 1 || scrollPhase == 128; }
};

}  // namespace pivora
