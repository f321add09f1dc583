// An input event of the session: a type and integer and double fields addressed by the
// platform's field numbers. Scroll-wheel events carry their phases and deltas this way.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <map>

namespace pivora::platform {

// The platform's event type numbers that the product uses. Other input types are written as
// their numbers (static_cast) where a caller needs one.
enum class EventType : std::int32_t {
    tapDisabledByUserInput = -1,
    tapDisabledByTimeout = -2,
    leftMouseDown = 1,
    rightMouseDown = 3,
    mouseMoved = 5,
    leftMouseDragged = 6,
    keyDown = 10,
    scrollWheel = 22,
    otherMouseDown = 25,
};

class Event {
  public:
    // Field numbers from 0 up to kFieldCount - 1; other numbers read as 0 and are not stored.
    static constexpr int kFieldCount = 256;

    explicit Event(EventType type = EventType::scrollWheel) : type_(type) {}

    EventType type() const { return type_; }

    // A field never set reads as 0.
    std::int64_t integerValueField(int field) const {
        return inRange(field) ? integers_[static_cast<std::size_t>(field)] : 0;
    }
    double doubleValueField(int field) const {
        return inRange(field) ? doubles_[static_cast<std::size_t>(field)] : 0.0;
    }
    void setIntegerValueField(int field, std::int64_t value) {
        if (!inRange(field)) return;
        integers_[static_cast<std::size_t>(field)] = value;
        integerSet_.set(static_cast<std::size_t>(field));
    }
    void setDoubleValueField(int field, double value) {
        if (!inRange(field)) return;
        doubles_[static_cast<std::size_t>(field)] = value;
        doubleSet_.set(static_cast<std::size_t>(field));
    }

    // Every field that was set, by number, for reporting an event back to the session's client.
    std::map<int, std::int64_t> integerFields() const;
    std::map<int, double> doubleFields() const;

  private:
    static bool inRange(int field) { return field >= 0 && field < kFieldCount; }

    EventType type_;
    std::array<std::int64_t, kFieldCount> integers_{};
    std::array<double, kFieldCount> doubles_{};
    std::bitset<kFieldCount> integerSet_;
    std::bitset<kFieldCount> doubleSet_;
};

}  // namespace pivora::platform
