// An image for a control: here only the system's symbol images, named as the symbol set names
// them, with the description that accessibility tools read out.
#pragma once

#include <optional>
#include <string>

namespace pivora::platform {

class Image {
  public:
    // The symbol image `name` ("computermouse"); nothing for an empty name, as for a symbol the
    // system does not have.
    [[nodiscard]] static std::optional<Image> systemSymbol(std::string name,
                                                           std::string accessibilityDescription) {
        if (name.empty()) return std::nullopt;
        return Image(std::move(name), std::move(accessibilityDescription));
    }

    const std::string& symbolName() const { return symbolName_; }
    const std::string& accessibilityDescription() const { return accessibilityDescription_; }

  private:
    Image(std::string name, std::string description)
        : symbolName_(std::move(name)), accessibilityDescription_(std::move(description)) {}

    std::string symbolName_;
    std::string accessibilityDescription_;
};

}  // namespace pivora::platform
