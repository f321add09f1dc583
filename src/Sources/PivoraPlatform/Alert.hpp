// A modal alert: a message, an informative text, a style and buttons, the first of which is the
// default. Main-thread only. In the headless session an alert is answered at once and recorded in
// "alerts" of "state" (message, informativeText, style, buttons, answer); the answer is the
// default button unless a test has set the next answers with "alert.answers".
#pragma once

#include <string>
#include <vector>

namespace pivora::platform {

class Alert {
  public:
    enum class Style { warning, informational, critical };
    // Which button ended the alert: the first, second, third, ... in the order added.
    using ModalResponse = int;
    static constexpr ModalResponse firstButtonReturn = 1000;
    static constexpr ModalResponse secondButtonReturn = 1001;
    static constexpr ModalResponse thirdButtonReturn = 1002;

    const std::string& messageText() const { return messageText_; }
    void setMessageText(std::string text) { messageText_ = std::move(text); }
    const std::string& informativeText() const { return informativeText_; }
    void setInformativeText(std::string text) { informativeText_ = std::move(text); }
    Style alertStyle() const { return style_; }
    void setAlertStyle(Style style) { style_ = style; }

    void addButton(std::string title) { buttons_.push_back(std::move(title)); }
    // The buttons in order; an alert given none shows a single "OK".
    std::vector<std::string> buttons() const;

    // Shows the alert and waits for the user's answer. firstButtonReturn when no session runs.
    ModalResponse runModal();

  private:
    std::string messageText_;
    std::string informativeText_;
    Style style_ = Style::warning;
    std::vector<std::string> buttons_;
};

}  // namespace pivora::platform
