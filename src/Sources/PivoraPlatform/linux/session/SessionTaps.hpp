// The session's event taps, in the order events pass through them.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "PivoraPlatform/EventTap.hpp"

namespace pivora::platform {

class SessionTaps {
  public:
    void add(const std::shared_ptr<EventTap::Impl>& tap, EventTapPlacement placement);

    // The event through every active tap that wants its type, in order; nothing when one drops
    // it. Listen-only taps see a copy.
    [[nodiscard]] std::optional<Event> post(Event event);
    // Switches every active tap off and then tells it why. Returns how many were told.
    int disable(EventType reason);

    nlohmann::json describe() const;

  private:
    // The taps still alive, in delivery order; held for the duration of a delivery, so that a
    // callback may drop its own tap.
    std::vector<std::shared_ptr<EventTap::Impl>> ordered() const;

    mutable std::vector<std::weak_ptr<EventTap::Impl>> taps_;
    long headRank_ = 0;
    long tailRank_ = 0;
};

}  // namespace pivora::platform
