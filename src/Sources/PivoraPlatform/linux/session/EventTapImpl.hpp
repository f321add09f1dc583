// What an event tap is inside the session: shared by the EventTap handle and the session's list.
#pragma once

#include <memory>
#include <vector>

#include "PivoraPlatform/EventTap.hpp"
#include "PivoraPlatform/RunLoop.hpp"
#include "PivoraPlatform/RunLoopSource.hpp"

namespace pivora::platform {

struct EventTap::Impl {
    EventTapLocation location = EventTapLocation::session;
    EventTapOptions options = EventTapOptions::defaultTap;
    EventMask mask = 0;
    Callback callback = nullptr;
    void* userInfo = nullptr;
    long rank = 0;  // order within the location: head insertions below zero, appends above
    bool enabled = true;
    bool valid = true;
    std::vector<std::weak_ptr<RunLoopSource>> sources;

    // Events reach a tap through a valid source of it on the main run loop.
    bool isScheduled() const {
        for (const auto& weak : sources) {
            if (auto source = weak.lock(); source && source->isScheduledOn(RunLoop::main()))
                return true;
        }
        return false;
    }
    bool isActive() const { return valid && enabled && isScheduled(); }
    bool wants(EventType type) const {
        const auto bit = static_cast<std::uint32_t>(type);
        return bit < 64 && (mask & eventMaskBit(type)) != 0;
    }

    void invalidate() {
        valid = false;
        for (const auto& weak : sources) {
            if (auto source = weak.lock()) source->invalidate();
        }
    }
};

}  // namespace pivora::platform
