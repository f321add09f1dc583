/*
 * Answers alerts without showing anything: runModal() picks a button from the session's queued
 * answers and records the alert, or returns the first button at once when there is no session.
 */
#include "PivoraPlatform/Alert.hpp"

#include <algorithm>

#include "PivoraPlatform/linux/session/SessionAppServices.hpp"

namespace pivora::platform {

namespace {

const char* styleName(Alert::Style style) {
    switch (style) {
        case Alert::Style::warning:
            return "warning";
        case Alert::Style::informational:
            return "informational";
        case Alert::Style::critical:
            return "critical";
    }
    return "warning";
}

}  // namespace

std::vector<std::string> Alert::buttons() const {
    // The list is thus never empty, which runModal() relies on when it reads titles[answer] with
    // the default index 0.
    if (buttons_.empty()) return {"OK"};
    return buttons_;
}

Alert::ModalResponse Alert::runModal() {
    auto* record = sessionAppServices();
    if (!record) return firstButtonReturn;
    const auto titles = buttons();
    std::size_t answer = 0;
    // An answer set for this alert that names none of its buttons leaves the default.
    if (!record->alertAnswers.empty()) {
        const auto wanted = std::find(titles.begin(), titles.end(), record->alertAnswers.front());
        if (wanted != titles.end()) answer = static_cast<std::size_t>(wanted - titles.begin());
        // Each alert uses up one queued answer, whether it matched or not. With buttons Save and
        // Cancel, a queued "Cancel" gives index 1 and so firstButtonReturn + 1.
        record->alertAnswers.pop_front();
    }
    record->alerts.push_back({{"message", messageText_},
                              {"informativeText", informativeText_},
                              {"style", styleName(style_)},
                              {"buttons", titles},
                              {"answer", titles[answer]}});
    return firstButtonReturn + static_cast<ModalResponse>(answer);
}

}  // namespace pivora::platform
