/*
 * Passes events through the taps, switches the taps off and lists them. post(), disable() and
 * describe() each walk a list that ordered() builds afresh; it holds strong references, so a
 * callback can add or release taps without disturbing the walk, and a tap added meanwhile is first
 * met by the next one.
 */
#include "PivoraPlatform/linux/session/SessionTaps.hpp"

#include <algorithm>

#include "PivoraPlatform/linux/session/EventTapImpl.hpp"

namespace pivora::platform {

void SessionTaps::add(const std::shared_ptr<EventTap::Impl>& tap, EventTapPlacement placement) {
    // Head ranks run -1, -2 and on, tail ranks 1, 2 and on. Adding A at the head, B at the tail
    // and C at the head gives -1, 1 and -2, so within one location the order is C, A, B.
    tap->rank = placement == EventTapPlacement::headInsert ? --headRank_ : ++tailRank_;
    taps_.push_back(tap);
}

std::vector<std::shared_ptr<EventTap::Impl>> SessionTaps::ordered() const {
    std::vector<std::shared_ptr<EventTap::Impl>> live;
    std::vector<std::weak_ptr<EventTap::Impl>> kept;
    for (const auto& weak : taps_) {
        auto tap = weak.lock();
        if (!tap || !tap->valid) continue;  // forgotten for good
        live.push_back(tap);
        kept.push_back(weak);
    }
    // Dropping dead and invalid taps happens here, in a const method, which is why taps_ is
    // mutable.
    taps_ = std::move(kept);
    std::stable_sort(live.begin(), live.end(), [](const auto& a, const auto& b) {
        if (a->location != b->location) return a->location < b->location;
        return a->rank < b->rank;
    });
    return live;
}

std::optional<Event> SessionTaps::post(Event event) {
    const auto type = event.type();
    for (const auto& tap : ordered()) {
        // Asked at each tap's turn, so what an earlier callback did to this tap already counts.
        if (!tap->isActive() || !tap->wants(type)) continue;
        if (tap->options == EventTapOptions::listenOnly) {
            Event copy = event;
            tap->callback(type, &copy, tap->userInfo);
            continue;
        }
        Event* passed = tap->callback(type, &event, tap->userInfo);
        if (!passed) return std::nullopt;
        if (passed != &event) event = *passed;
    }
    return event;
}

int SessionTaps::disable(EventType reason) {
    int told = 0;
    for (const auto& tap : ordered()) {
        if (!tap->isActive()) continue;
        // Switched off before the callback runs, so that a callback that enables its tap again has
        // the last word.
        tap->enabled = false;
        Event notification(reason);
        tap->callback(reason, &notification, tap->userInfo);
        ++told;
    }
    return told;
}

nlohmann::json SessionTaps::describe() const {
    auto list = nlohmann::json::array();
    for (const auto& tap : ordered()) {
        list.push_back({
            {"enabled", tap->enabled},
            {"scheduled", tap->isScheduled()},
            {"location", static_cast<std::uint32_t>(tap->location)},
            {"placement", tap->rank < 0 ? "head" : "tail"},
            {"listenOnly", tap->options == EventTapOptions::listenOnly},
            {"mask", tap->mask},
        });
    }
    return list;
}

}  // namespace pivora::platform
