// An item in the system status bar: a button that shows an image and, when clicked, the item's
// menu. Main-thread only.
#pragma once

#include <memory>
#include <optional>

#include "PivoraPlatform/Image.hpp"

namespace pivora::platform {

class Menu;

class StatusItem {
  public:
    class Button {
      public:
        const std::optional<Image>& image() const { return image_; }
        void setImage(std::optional<Image> image) { image_ = std::move(image); }

      private:
        std::optional<Image> image_;
    };

    explicit StatusItem(double length) : length_(length) {}
    StatusItem(const StatusItem&) = delete;
    StatusItem& operator=(const StatusItem&) = delete;

    // StatusBar::squareLength, StatusBar::variableLength or a width in points.
    double length() const { return length_; }
    Button& button() { return button_; }
    const Button& button() const { return button_; }
    const std::shared_ptr<Menu>& menu() const { return menu_; }
    void setMenu(std::shared_ptr<Menu> menu) { menu_ = std::move(menu); }

  private:
    double length_;
    Button button_;
    std::shared_ptr<Menu> menu_;
};

}  // namespace pivora::platform
