/*
 * Builds menu items and separators, and runs an item's action on request.
 */
#include "PivoraPlatform/MenuItem.hpp"

#include "PivoraPlatform/Menu.hpp"

namespace pivora::platform {

std::shared_ptr<MenuItem> MenuItem::create(std::string title, std::optional<Action> action,
                                           std::string keyEquivalent) {
    std::shared_ptr<MenuItem> item(new MenuItem());
    item->title_ = std::move(title);
    item->action_ = std::move(action);
    item->keyEquivalent_ = std::move(keyEquivalent);
    return item;
}

std::shared_ptr<MenuItem> MenuItem::separator() {
    std::shared_ptr<MenuItem> item(new MenuItem());
    item->separator_ = true;
    // performAction tests separator_ as well, so enabling a separator later still does not make it
    // run anything.
    item->enabled_ = false;
    return item;
}

bool MenuItem::performAction() {
    if (!enabled_ || separator_ || !action_ || !action_->perform) return false;
    // The action may replace itself (a menu rebuilt under it): run a copy.
    auto action = *action_;
    action.perform(*this);
    // True means that the action was run, not that it achieved anything.
    return true;
}

}  // namespace pivora::platform
