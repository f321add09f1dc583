/*
 * Keeps a menu's items in the order added and gives the delegate, if there is one, a chance to
 * update them before opening.
 */
#include "PivoraPlatform/Menu.hpp"

#include "PivoraPlatform/MenuDelegate.hpp"
#include "PivoraPlatform/MenuItem.hpp"

namespace pivora::platform {

std::shared_ptr<Menu> Menu::create(std::string title) {
    return std::shared_ptr<Menu>(new Menu(std::move(title)));
}

void Menu::addItem(std::shared_ptr<MenuItem> item) {
    // Null is dropped, so the lookup below can dereference every item.
    if (item) items_.push_back(std::move(item));
}

std::shared_ptr<MenuItem> Menu::itemWithTitle(std::string_view title) const {
    for (const auto& item : items_) {
        if (!item->isSeparatorItem() && item->title() == title) return item;
    }
    return nullptr;
}

void Menu::prepareToOpen() {
    if (delegate_) delegate_->menuNeedsUpdate(*this);
}

}  // namespace pivora::platform
