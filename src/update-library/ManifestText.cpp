/*
 * Makes texts that own their string, and prints texts.
 */
#include "update-library/ManifestText.hpp"

#include <ostream>
#include <utility>

namespace brivane::update {

ManifestText::ManifestText(std::string text)
    : own_(std::make_shared<const std::string>(std::move(text))) {
    // Views the shared heap string, whose address stays put when this text is copied or moved.
    view_ = *own_;
}

ManifestText::ManifestText(const char* text) : ManifestText(std::string(text)) {}

std::ostream& operator<<(std::ostream& out, const ManifestText& text) {
    return out << text.view();
}

}  // namespace brivane::update
