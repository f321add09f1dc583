// Names the pointing device behind each scroll event from the devices' recent input, the event's
// phases and the devices named before. Main thread only; it does no input or output.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "PivoraCore/Scroll/Attribution.hpp"
#include "PivoraCore/Scroll/DeviceInfo.hpp"
#include "PivoraCore/Scroll/ScrollSample.hpp"

namespace pivora {

class Attributor {
  public:
    struct Tuning {
        std::uint64_t wheelWindowNs = 250'000'000;
        std::uint64_t gestureWindowNs = 500'000'000;
        std::uint64_t phasedWheelWindowNs = 120'000'000;
        std::uint64_t latchTimeoutNs = 800'000'000;
        std::uint64_t recentFallbackNs = 5'000'000'000;
    };

    // Monotonic times of a device's last input; 0 when none was seen yet.
    struct Activity {
        std::uint64_t lastWheel = 0;
        std::uint64_t lastAny = 0;
        bool operator==(const Activity&) const = default;
    };

    Attributor() = default;
    // The tables point into each other, so a copy would point into the original.
    Attributor(const Attributor&) = delete;
    Attributor& operator=(const Attributor&) = delete;
    Attributor(Attributor&&) = default;
    Attributor& operator=(Attributor&&) = default;

    const Tuning& tuning() const { return tuning_; }
    void setTuning(const Tuning& tuning) { tuning_ = tuning; }

    // Stores the device under its key, replacing one with the same key.
    void deviceAdded(const DeviceInfo& info);
    // Forgets the device and its activity, and the latch and last-used device when they name it.
    // Unknown keys are ignored.
    void deviceRemoved(std::string_view key);
    // Every device, in ascending key order (the order that breaks ties of equal input times).
    std::vector<DeviceInfo> connected() const;
    // The device stored under `key`, or nullptr; valid until the next deviceAdded/deviceRemoved.
    const DeviceInfo* info(std::string_view key) const;

    // Notes input of `key` at `timeNs`; the key need not be a known device.
    void recordActivity(std::string_view key, bool isWheel, std::uint64_t timeNs);
    // The activity recorded for `key`, if any.
    [[nodiscard]] std::optional<Activity> activity(std::string_view key) const;

    // Names the device for `sample` at its own time and updates the latch and last-used device.
    Attribution attribute(const ScrollSample& sample);
    // The same, written into `into` so that its key keeps its storage from one event to the
    // next; returns the named device (valid as info() says), or nullptr.
    const DeviceInfo* attribute(const ScrollSample& sample, Attribution& into);

    const std::optional<std::string>& latchKey() const { return latchKey_; }
    std::uint64_t latchTime() const { return latchTime_; }
    const std::optional<std::string>& lastUsedKey() const { return lastUsedKey_; }
    std::uint64_t lastUsedTime() const { return lastUsedTime_; }

  private:
    // Devices and their activity share one entry per key, so a pass over the devices needs no
    // second lookup. Activity may arrive for a key before (or without) its device.
    struct Entry {
        std::optional<DeviceInfo> info;
        std::optional<Activity> activity;
    };
    using Entries = std::map<std::string, Entry, std::less<>>;
    using Node = Entries::value_type;

    // One input time of a device; map nodes stay where they are until erased.
    struct Stamp {
        std::uint64_t time;
        const Node* node;
    };
    // Latest first and, among equal times, the least key first: the order in which a pass over
    // the devices in key order would prefer them. Looked up by a time alone.
    struct Later {
        using is_transparent = void;
        bool operator()(const Stamp& a, const Stamp& b) const {
            return a.time != b.time ? a.time > b.time : a.node->first < b.node->first;
        }
        bool operator()(const Stamp& a, std::uint64_t time) const { return a.time > time; }
        bool operator()(std::uint64_t time, const Stamp& b) const { return time > b.time; }
    };
    using Timeline = std::set<Stamp, Later>;

    // The devices of one class (gesture devices or the others) and their input times, so that
    // an event finds the latest input without visiting every device.
    struct DeviceClass {
        std::set<const Node*> members;
        Timeline wheel;  // lastWheel of members with activity, when not 0
        Timeline any;    // lastAny likewise
    };

    struct Recent {
        const Node* node;
        std::uint64_t time;
    };
    struct Decision {
        const Node* node;  // the device named, or nullptr
        DeviceKind kind;
        AttributionReason reason;
        std::optional<double> lagMs;
    };

    static Decision named(const Node& node, AttributionReason reason,
                          std::optional<double> lagMs = std::nullopt);
    static Decision unnamed(DeviceKind assumed);
    Decision decide(const ScrollSample& sample, std::uint64_t now) const;
    Decision unphased(std::uint64_t now) const;
    Decision gesture(std::uint64_t now) const;
    const Node* latchFresh(std::uint64_t now) const;
    // The device of that class with the latest input within `window` of `now`.
    [[nodiscard]] std::optional<Recent> recent(std::uint64_t now, std::uint64_t window,
                                               bool wheelOnly, bool gestureDevices) const;
    // The only device of that class, or nullptr when there are none or several.
    const Node* sole(bool gestureDevices) const;

    DeviceClass& deviceClass(bool gestureDevices) { return classes_[gestureDevices ? 1 : 0]; }
    const DeviceClass& deviceClass(bool gestureDevices) const {
        return classes_[gestureDevices ? 1 : 0];
    }
    // Takes the entry out of the class tables before it changes, and puts it back after.
    void unlink(const Node& node);
    void link(const Node& node);

    Tuning tuning_;
    Entries entries_;
    std::array<DeviceClass, 2> classes_;  // the others, then gesture devices
    std::optional<std::string> latchKey_;
    const Node* latchNode_ = nullptr;  // the entry of latchKey_, while it is set
    std::uint64_t latchTime_ = 0;
    std::optional<std::string> lastUsedKey_;
    const Node* lastUsedNode_ = nullptr;  // likewise
    std::uint64_t lastUsedTime_ = 0;
};

}  // namespace pivora
