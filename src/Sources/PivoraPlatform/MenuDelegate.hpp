// What a menu asks of its delegate.
#pragma once

namespace pivora::platform {

class Menu;

class MenuDelegate {
  public:
    virtual ~MenuDelegate() = default;

    // Each time `menu` is about to open, on the main thread: the place to rebuild its items.
    virtual void menuNeedsUpdate(Menu& menu) = 0;
};

}  // namespace pivora::platform
