// A menu: an ordered list of items, filled by its owner or, each time it opens, by its delegate.
// Main-thread only. In the headless session the control socket opens the status item's menu
// ("menu") and clicks its items ("menu.click").
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pivora::platform {

class MenuDelegate;
class MenuItem;

class Menu {
  public:
    static std::shared_ptr<Menu> create(std::string title = {});

    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;

    const std::string& title() const { return title_; }

    void addItem(std::shared_ptr<MenuItem> item);
    void removeAllItems() { items_.clear(); }
    const std::vector<std::shared_ptr<MenuItem>>& items() const { return items_; }
    // The first item titled exactly `title`, or null.
    std::shared_ptr<MenuItem> itemWithTitle(std::string_view title) const;

    // Not retained: the delegate outlives the menu.
    void setDelegate(MenuDelegate* delegate) { delegate_ = delegate; }
    MenuDelegate* delegate() const { return delegate_; }

    // What the system does as the menu opens: its delegate's menuNeedsUpdate(), when it has one.
    void prepareToOpen();

  private:
    explicit Menu(std::string title) : title_(std::move(title)) {}

    std::string title_;
    std::vector<std::shared_ptr<MenuItem>> items_;
    MenuDelegate* delegate_ = nullptr;
};

}  // namespace pivora::platform
