#include "PivoraCore/Scroll/Attributor.hpp"

namespace pivora {

namespace {

// Input stamped this long after the event still counts: the HID and event clocks are read on
// different paths and may disagree slightly.
constexpr std::uint64_t kFutureAllowanceNs = 5'000'000;

Attribution named(const DeviceInfo& device, AttributionReason reason,
                  std::optional<double> lagMs = std::nullopt) {
    return Attribution{device.key(), device.kind(), reason, lagMs};
}

Attribution unnamed(DeviceKind assumed) {
    return Attribution{std::nullopt, assumed, AttributionReason::heuristic, std::nullopt};
}

double lagMs(std::uint64_t now, std::uint64_t t) {
    return t < now ? static_cast<double>(now - t) / 1'000'000.0 : 0.0;
}

}  // namespace

void Attributor::deviceAdded(const DeviceInfo& info) {
    entries_[info.key()].info = info;
}

void Attributor::deviceRemoved(std::string_view key) {
    if (auto found = entries_.find(key); found != entries_.end()) entries_.erase(found);
    if (latchKey_ && *latchKey_ == key) latchKey_.reset();
    if (lastUsedKey_ && *lastUsedKey_ == key) lastUsedKey_.reset();
}

std::vector<DeviceInfo> Attributor::connected() const {
    std::vector<DeviceInfo> devices;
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
    auto& activity = found->second.activity;
    const std::uint64_t lastWheel = isWheel ? timeNs : (activity ? activity->lastWheel : 0);
    activity = Activity{lastWheel, timeNs};
}

std::optional<Attributor::Activity> Attributor::activity(std::string_view key) const {
    auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    return found->second.activity;
}

Attribution Attributor::attribute(const ScrollSample& sample) {
    Attribution result = decide(sample, sample.timeNs);
    if (result.deviceKey) {
        lastUsedKey_ = *result.deviceKey;
        lastUsedTime_ = sample.timeNs;
        if (sample.isPhased()) {
            latchKey_ = *result.deviceKey;
            latchTime_ = sample.timeNs;
        }
    }
    return result;
}

Attribution Attributor::decide(const ScrollSample& sample, std::uint64_t now) const {
    if (sample.startsSequence()) return gesture(now);
    if (sample.isPhased()) {
        if (const DeviceInfo* latched = latchFresh(now))
            return named(*latched, AttributionReason::latch);
        return gesture(now);
    }
    return unphased(now);
}

Attribution Attributor::unphased(std::uint64_t now) const {
    if (auto found = recent(now, tuning_.wheelWindowNs, /*wheelOnly=*/true, false))
        return named(*found->device, AttributionReason::wheelActivity, lagMs(now, found->time));
    if (auto found = recent(now, tuning_.wheelWindowNs, /*wheelOnly=*/false, false))
        return named(*found->device, AttributionReason::anyActivity, lagMs(now, found->time));
    if (const DeviceInfo* latched = latchFresh(now))
        return named(*latched, AttributionReason::latch);
    if (lastUsedKey_) {
        const DeviceInfo* last = info(*lastUsedKey_);
        if (last && !isGestureDevice(last->kind()) && now >= lastUsedTime_ &&
            now - lastUsedTime_ < tuning_.recentFallbackNs)
            return named(*last, AttributionReason::recentFallback);
    }
    if (auto wheels = census(false); wheels.count == 1)
        return named(*wheels.first, AttributionReason::soleWheelDevice);
    return unnamed(DeviceKind::wheelMouse);
}

Attribution Attributor::gesture(std::uint64_t now) const {
    if (auto found = recent(now, tuning_.gestureWindowNs, /*wheelOnly=*/false, true))
        return named(*found->device, AttributionReason::gestureActivity, lagMs(now, found->time));
    const auto gestures = census(true);
    if (gestures.count == 1) return named(*gestures.first, AttributionReason::soleGestureDevice);
    if (auto found = recent(now, tuning_.phasedWheelWindowNs, /*wheelOnly=*/true, false))
        return named(*found->device, AttributionReason::phasedFromWheelDevice,
                     lagMs(now, found->time));
    // With several touch surfaces and no input from any, the one used last is the best guess,
    // however long ago that was.
    if (gestures.count >= 2 && lastUsedKey_) {
        const DeviceInfo* last = info(*lastUsedKey_);
        if (last && isGestureDevice(last->kind()))
            return named(*last, AttributionReason::recentFallback);
    }
    return unnamed(DeviceKind::trackpad);
}

const DeviceInfo* Attributor::latchFresh(std::uint64_t now) const {
    if (!latchKey_) return nullptr;
    const DeviceInfo* latched = info(*latchKey_);
    if (!latched || now < latchTime_ || now - latchTime_ >= tuning_.latchTimeoutNs) return nullptr;
    return latched;
}

std::optional<Attributor::Recent> Attributor::recent(std::uint64_t now, std::uint64_t window,
                                                     bool wheelOnly, bool gestureDevices) const {
    std::optional<Recent> best;
    for (const auto& [key, entry] : entries_) {
        if (!entry.info || !entry.activity) continue;
        if (isGestureDevice(entry.info->kind()) != gestureDevices) continue;
        const std::uint64_t t = wheelOnly ? entry.activity->lastWheel : entry.activity->lastAny;
        if (t == 0) continue;
        // Written as differences so that no bound can overflow near the top of the clock.
        const bool candidate = t >= now ? t - now <= kFutureAllowanceNs : now - t <= window;
        if (candidate && (!best || t > best->time)) best = Recent{&*entry.info, t};
    }
    return best;
}

Attributor::Census Attributor::census(bool gestureDevices) const {
    Census result;
    for (const auto& [key, entry] : entries_) {
        if (!entry.info || isGestureDevice(entry.info->kind()) != gestureDevices) continue;
        if (result.count++ == 0) result.first = &*entry.info;
    }
    return result;
}

}  // namespace pivora
