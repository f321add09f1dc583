// A text of the release manifest's records. A manifest read from bytes keeps those bytes, and
// the strings decoded from their escapes, alive as long as it or a copy of it lives; its texts
// are views into them, so reading the manifest copies no text. A text made from a string, as
// records put together by hand are, holds its own copy.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace brivane::update {

class ManifestText {
  public:
    // Not explicit: records take strings and give views as plain texts do.
    ManifestText() = default;
    ManifestText(std::string text);
    ManifestText(const char* text);

    // A view into bytes that stay alive as long as the text is used. Pure.
    static ManifestText borrowed(std::string_view text) {
        ManifestText borrowed;
        borrowed.view_ = text;
        return borrowed;
    }

    // Makes this text a view into bytes that stay alive as long as it is used.
    void borrow(std::string_view text) {
        view_ = text;
        own_.reset();
    }

    std::string_view view() const { return view_; }
    operator std::string_view() const { return view_; }
    std::string str() const { return std::string(view_); }
    bool empty() const { return view_.empty(); }
    std::size_t size() const { return view_.size(); }
    const char* data() const { return view_.data(); }
    std::string_view::const_iterator begin() const { return view_.begin(); }
    std::string_view::const_iterator end() const { return view_.end(); }
    char front() const { return view_.front(); }

    friend bool operator==(const ManifestText& left, const ManifestText& right) {
        return left.view_ == right.view_;
    }
    template <class Other>
    requires(std::is_convertible_v<const Other&, std::string_view> &&
             !std::is_same_v<Other, ManifestText>) friend bool
    operator==(const ManifestText& left, const Other& right) {
        return left.view_ == std::string_view(right);
    }
    friend std::string operator+(std::string_view left, const ManifestText& right) {
        std::string joined(left);
        joined += right.view_;
        return joined;
    }
    friend std::string operator+(const ManifestText& left, std::string_view right) {
        std::string joined(left.view_);
        joined += right;
        return joined;
    }

  private:
    std::string_view view_;
    std::shared_ptr<const std::string> own_;  // the text, when it is not a view into a manifest
};

// The text as it stands, for test failures and logs.
std::ostream& operator<<(std::ostream& out, const ManifestText& text);

}  // namespace brivane::update
