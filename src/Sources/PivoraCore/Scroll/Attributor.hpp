// Names the pointing device behind each scroll event from the devices' recent input, the event's
// phases and the devices named before. Main thread only; it does no input or output.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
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

    struct Recent {
        const DeviceInfo* device;
        std::uint64_t time;
    };

    Attribution decide(const ScrollSample& sample, std::uint64_t now) const;
    Attribution unphased(std::uint64_t now) const;
    Attribution gesture(std::uint64_t now) const;
    const DeviceInfo* latchFresh(std::uint64_t now) const;
    // The device of that class with the latest input within `window` of `now`.
    [[nodiscard]] std::optional<Recent> recent(std::uint64_t now, std::uint64_t window,
                                               bool wheelOnly, bool gestureDevices) const;

    struct Census {
        std::size_t count = 0;
        const DeviceInfo* first = nullptr;
    };
    // How many devices of that class there are, and the first of them.
    Census census(bool gestureDevices) const;

    Tuning tuning_;
    Entries entries_;
    std::optional<std::string> latchKey_;
    std::uint64_t latchTime_ = 0;
    std::optional<std::string> lastUsedKey_;
    std::uint64_t lastUsedTime_ = 0;
};

}  // namespace pivora
