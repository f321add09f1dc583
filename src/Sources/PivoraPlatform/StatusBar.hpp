// The system status bar, which shows the status items of every application. It keeps an item only
// while its owner holds it: dropping the item removes it from the bar. Main-thread only. The
// headless session lists the items in "state" and opens the first one's menu for "menu".
#pragma once

#include <memory>
#include <vector>

#include "PivoraPlatform/StatusItem.hpp"

namespace pivora::platform {

class StatusBar {
  public:
    static constexpr double variableLength = -1;
    static constexpr double squareLength = -2;

    // The process's one status bar.
    static StatusBar& system();

    StatusBar(const StatusBar&) = delete;
    StatusBar& operator=(const StatusBar&) = delete;

    // A new item of `length` at the end of the bar. Never fails.
    std::shared_ptr<StatusItem> statusItem(double length);
    void removeStatusItem(const std::shared_ptr<StatusItem>& item);
    // The items still in the bar, oldest first.
    std::vector<std::shared_ptr<StatusItem>> items() const;

  private:
    StatusBar() = default;
    std::vector<std::weak_ptr<StatusItem>> items_;
};

}  // namespace pivora::platform
