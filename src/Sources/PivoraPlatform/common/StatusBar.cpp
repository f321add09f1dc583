/*
 * Hands out status items and remembers them only by weak reference, so an item lives as long as
 * its holders keep it. Expired entries are swept out on adding and removing, and skipped when
 * listing.
 */
#include "PivoraPlatform/StatusBar.hpp"

#include <algorithm>

namespace pivora::platform {

StatusBar& StatusBar::system() {
    static StatusBar* bar = new StatusBar();  // items may be dropped during exit
    return *bar;
}

std::shared_ptr<StatusItem> StatusBar::statusItem(double length) {
    auto item = std::make_shared<StatusItem>(length);
    std::erase_if(items_, [](const auto& held) { return held.expired(); });
    items_.push_back(item);
    return item;
}

void StatusBar::removeStatusItem(const std::shared_ptr<StatusItem>& item) {
    std::erase_if(items_, [&](const auto& held) {
        auto live = held.lock();
        // Only the bar's entry goes; the item itself stays alive for its holders.
        return !live || live == item;
    });
}

std::vector<std::shared_ptr<StatusItem>> StatusBar::items() const {
    std::vector<std::shared_ptr<StatusItem>> live;
    for (const auto& held : items_) {
        if (auto item = held.lock()) live.push_back(std::move(item));
    }
    return live;
}

}  // namespace pivora::platform
