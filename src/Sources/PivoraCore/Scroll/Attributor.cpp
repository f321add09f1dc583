/*
 * Works out which device a scroll event came from by comparing the event's time with the recent
 * input of the known devices. Device and activity calls keep an entry per key and index it by
 * class, gesture devices apart from the rest, in timelines ordered by input time. attribute asks
 * decide for a device and then remembers the choice, which later events fall back on when fresh
 * input is lacking. The indexes and remembered choices hold pointers to entries, so they must be
 * updated before or together with a removal.
 */
#include "PivoraCore/Scroll/Attributor.hpp"

#include <limits>

namespace pivora {

namespace {

// Input stamped this long after the event still counts: the HID and event clocks are read on
// different paths and may disagree slightly.
constexpr std::uint64_t kFutureAllowanceNs = 5'000'000;

// Times are unsigned, so input stamped after the event is reported as 0 instead of wrapping round.
// An event at 12,000,000 ns and input at 9,500,000 ns give 2.5 ms.
double lagMs(std::uint64_t now, std::uint64_t t) {
    return t < now ? static_cast<double>(now - t) / 1'000'000.0 : 0.0;
}

}  // namespace

// Takes an entry out of its class's indexes. Call it before changing the info or activity: the
// class and stamps to erase are worked out from the current values, and after a change the old
// stamps would stay behind.
void Attributor::unlink(const Node& node) {
    const Entry& entry = node.second;
    if (!entry.info) return;
    DeviceClass& own = deviceClass(isGestureDevice(entry.info->kind()));
    own.members.erase(&node);
    if (!entry.activity) return;
    // A time of 0 means no such input was recorded, so link adds no stamp for it and there is none
    // to erase.
    if (entry.activity->lastWheel != 0) own.wheel.erase(Stamp{entry.activity->lastWheel, &node});
    if (entry.activity->lastAny != 0) own.any.erase(Stamp{entry.activity->lastAny, &node});
}

// Puts the entry back after a change. An entry without info goes into no index, so activity from a
// device not yet added can't be chosen.
void Attributor::link(const Node& node) {
    const Entry& entry = node.second;
    if (!entry.info) return;
    DeviceClass& own = deviceClass(isGestureDevice(entry.info->kind()));
    own.members.insert(&node);
    if (!entry.activity) return;
    if (entry.activity->lastWheel != 0) own.wheel.insert(Stamp{entry.activity->lastWheel, &node});
    if (entry.activity->lastAny != 0) own.any.insert(Stamp{entry.activity->lastAny, &node});
}

void Attributor::deviceAdded(const DeviceInfo& info) {
    auto found = entries_.find(info.key());
    // The entry may already exist from earlier activity; that activity is kept and counts once
    // link has run. New info with another kind moves the device to the other class.
    if (found == entries_.end()) found = entries_.emplace(info.key(), Entry{}).first;
    unlink(*found);
    found->second.info = info;
    link(*found);
}

void Attributor::deviceRemoved(std::string_view key) {
    if (auto found = entries_.find(key); found != entries_.end()) {
        // Must come before the erase, or the indexes would keep a pointer to a destroyed node.
        unlink(*found);
        entries_.erase(found);
    }
    // The remembered choices point at the same node, so both are cleared when they name this key.
    if (latchKey_ && *latchKey_ == key) {
        latchKey_.reset();
        latchNode_ = nullptr;
    }
    if (lastUsedKey_ && *lastUsedKey_ == key) {
        lastUsedKey_.reset();
        lastUsedNode_ = nullptr;
    }
}

std::vector<DeviceInfo> Attributor::connected() const {
    std::vector<DeviceInfo> devices;
    // Entries known from activity alone have no info and are left out.
    for (const auto& [key, entry] : entries_)
        if (entry.info) devices.push_back(*entry.info);
    return devices;
}

const DeviceInfo* Attributor::info(std::string_view key) const {
    auto found = entries_.find(key);
    if (found == entries_.end() || !found->second.info) return nullptr;
    return &*found->second.info;
}

void Attributor::recordActivity(std::string_view key, bool isWheel, std::uint64_t timeNs) {
    auto found = entries_.find(key);
    if (found == entries_.end()) found = entries_.emplace(std::string(key), Entry{}).first;
    unlink(*found);
    auto& activity = found->second.activity;
    // Other input keeps the earlier wheel time: a wheel turn at 100 and a button press at 150
    // leave lastWheel at 100 and lastAny at 150.
    const std::uint64_t lastWheel = isWheel ? timeNs : (activity ? activity->lastWheel : 0);
    activity = Activity{lastWheel, timeNs};
    link(*found);
}

std::optional<Attributor::Activity> Attributor::activity(std::string_view key) const {
    auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    return found->second.activity;
}

Attribution Attributor::attribute(const ScrollSample& sample) {
    Attribution result;
    attribute(sample, result);
    return result;
}

const DeviceInfo* Attributor::attribute(const ScrollSample& sample, Attribution& into) {
    const Decision decision = decide(sample, sample.timeNs);
    into.kind = decision.kind;
    into.reason = decision.reason;
    into.lagMs = decision.lagMs;
    // An event without a device leaves the latch and the last used device as they were.
    if (!decision.node) {
        into.deviceKey.reset();
        return nullptr;
    }
    const std::string& key = decision.node->first;
    // Assigned, not rebuilt: a key keeps its storage from one event to the next.
    auto keep = [&key](std::optional<std::string>& text) {
        if (text) {
            *text = key;
        } else {
            text.emplace(key);
        }
    };
    keep(into.deviceKey);
    keep(lastUsedKey_);
    lastUsedNode_ = decision.node;
    lastUsedTime_ = sample.timeNs;
    // Each phased event with a device renews the latch, so its timeout runs from the latest such
    // event and not from the start of the gesture.
    if (sample.isPhased()) {
        keep(latchKey_);
        latchNode_ = decision.node;
        latchTime_ = sample.timeNs;
    }
    // The info is present: decide picks nodes from the indexes, which hold entries with info, or
    // from remembered choices, which came from there and are cleared on removal.
    return &*decision.node->second.info;
}

Attributor::Decision Attributor::named(const Node& node, AttributionReason reason,
                                       std::optional<double> lagMs) {
    return Decision{&node, node.second.info->kind(), reason, lagMs};
}

Attributor::Decision Attributor::unnamed(DeviceKind assumed) {
    return Decision{nullptr, assumed, AttributionReason::heuristic, std::nullopt};
}

Attributor::Decision Attributor::decide(const ScrollSample& sample, std::uint64_t now) const {
    // The start of a sequence ignores the latch, so a new gesture can go to another device right
    // after the last one.
    if (sample.startsSequence()) return gesture(now);
    if (sample.isPhased()) {
        if (const Node* latched = latchFresh(now)) return named(*latched, AttributionReason::latch);
        return gesture(now);
    }
    return unphased(now);
}

// Tries the evidence from strongest to weakest. A wheel turn inside the window wins over a more
// recent movement of another mouse, because the wheel is what scrolls.
Attributor::Decision Attributor::unphased(std::uint64_t now) const {
    if (auto found = recent(now, tuning_.wheelWindowNs, /*wheelOnly=*/true, false))
        return named(*found->node, AttributionReason::wheelActivity, lagMs(now, found->time));
    if (auto found = recent(now, tuning_.wheelWindowNs, /*wheelOnly=*/false, false))
        return named(*found->node, AttributionReason::anyActivity, lagMs(now, found->time));
    // The one step here that can name a gesture device, since phased events set the latch.
    if (const Node* latched = latchFresh(now)) return named(*latched, AttributionReason::latch);
    if (lastUsedNode_ && !isGestureDevice(lastUsedNode_->second.info->kind()) &&
        now >= lastUsedTime_ && now - lastUsedTime_ < tuning_.recentFallbackNs)
        return named(*lastUsedNode_, AttributionReason::recentFallback);
    if (const Node* only = sole(false)) return named(*only, AttributionReason::soleWheelDevice);
    return unnamed(DeviceKind::wheelMouse);
}

// Prefers recent touch input, then a lone gesture device, and turns to wheel input after that. A
// single connected trackpad therefore wins over a mouse wheel turned a moment ago.
Attributor::Decision Attributor::gesture(std::uint64_t now) const {
    if (auto found = recent(now, tuning_.gestureWindowNs, /*wheelOnly=*/false, true))
        return named(*found->node, AttributionReason::gestureActivity, lagMs(now, found->time));
    if (const Node* only = sole(true)) return named(*only, AttributionReason::soleGestureDevice);
    if (auto found = recent(now, tuning_.phasedWheelWindowNs, /*wheelOnly=*/true, false))
        return named(*found->node, AttributionReason::phasedFromWheelDevice,
                     lagMs(now, found->time));
    // With several touch surfaces and no input from any, the one used last is the best guess,
    // however long ago that was.
    if (deviceClass(true).members.size() >= 2 && lastUsedNode_ &&
        isGestureDevice(lastUsedNode_->second.info->kind()))
        return named(*lastUsedNode_, AttributionReason::recentFallback);
    return unnamed(DeviceKind::trackpad);
}

const Attributor::Node* Attributor::latchFresh(std::uint64_t now) const {
    // The latch holds while its age is below the timeout; at exactly the timeout it has expired,
    // and an event older than the latch doesn't use it.
    if (!latchNode_ || now < latchTime_ || now - latchTime_ >= tuning_.latchTimeoutNs)
        return nullptr;
    return latchNode_;
}

// For an event at 100 ms and a window of 50 ms, inputs up to 105 ms are considered. One at 103 ms
// counts with a lag of 0, one at 60 ms with 40, one at 50 ms just counts, and one at 40 ms is too
// old. Input at 106 ms is passed over and the next earlier one is examined.
std::optional<Attributor::Recent> Attributor::recent(std::uint64_t now, std::uint64_t window,
                                                     bool wheelOnly, bool gestureDevices) const {
    const DeviceClass& own = deviceClass(gestureDevices);
    const Timeline& times = wheelOnly ? own.wheel : own.any;
    // The latest input no later than the allowance past the event; anything earlier is older
    // still, so only this one can be within the window.
    const std::uint64_t limit = now > std::numeric_limits<std::uint64_t>::max() - kFutureAllowanceNs
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : now + kFutureAllowanceNs;
    const auto latest = times.lower_bound(limit);
    if (latest == times.end()) return std::nullopt;
    const std::uint64_t t = latest->time;
    // Written as differences so that no bound can overflow near the top of the clock.
    if (t < now && now - t > window) return std::nullopt;
    return Recent{latest->node, t};
}

const Attributor::Node* Attributor::sole(bool gestureDevices) const {
    const auto& members = deviceClass(gestureDevices).members;
    // Names a device when it is the single member of its class; with none or several there is no
    // clear answer.
    return members.size() == 1 ? *members.begin() : nullptr;
}

}  // namespace pivora
