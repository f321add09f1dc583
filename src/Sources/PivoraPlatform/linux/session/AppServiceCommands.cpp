/*
 * Carries out the headless session's menu and alert commands and describes the status items as
 * JSON. Both menu commands start from the menu that statusMenu() finds and call prepareToOpen() on
 * each menu before reading its items, because its delegate may fill it only then. Requests that
 * cannot be met end in a RequestError. The alert answers stored here are the queue that
 * Alert::runModal() consumes.
 */
#include "PivoraPlatform/linux/session/AppServiceCommands.hpp"

#include <memory>
#include <string>
#include <vector>

#include "PivoraPlatform/HeadlessSession.hpp"
#include "PivoraPlatform/JsonFields.hpp"
#include "PivoraPlatform/Menu.hpp"
#include "PivoraPlatform/MenuItem.hpp"
#include "PivoraPlatform/StatusBar.hpp"
#include "PivoraPlatform/common/JsonRequest.hpp"
#include "PivoraPlatform/linux/session/HeadlessSessionImpl.hpp"

namespace pivora::platform {

namespace {

using json = nlohmann::json;

constexpr std::size_t kShownTitle = 80;  // of a title quoted in an error
constexpr int kMaxDepth = 64;            // of submenus; a menu may hold itself

// The menu the status bar would open: the first item's that has one.
std::shared_ptr<Menu> statusMenu() {
    for (const auto& item : StatusBar::system().items()) {
        if (item->menu()) return item->menu();
    }
    throw RequestError("no status item has a menu");
}

// The menu as it shows on opening: its delegate (and each submenu's) fills it first.
json render(Menu& menu, int depth = 0) {
    // The top menu has depth 0, so a submenu at depth 64 is still rendered and one at 65 throws,
    // which ends the recursion for a menu that holds itself.
    if (depth > kMaxDepth)
        throw RequestError("submenus nested deeper than " + std::to_string(kMaxDepth));
    menu.prepareToOpen();
    auto items = json::array();
    for (const auto& item : menu.items()) {
        const auto& action = item->action();
        // Values an item lacks are written as null, so the reply has the same keys for each item.
        items.push_back({
            {"title", item->title()},
            {"enabled", item->isEnabled()},
            {"checked", item->state() == MenuItem::State::on},
            {"separator", item->isSeparatorItem()},
            {"toolTip", item->toolTip() ? json(*item->toolTip()) : json()},
            {"keyEquivalent", item->keyEquivalent()},
            {"action", action ? json(action->name) : json()},
            {"submenu", item->submenu() ? render(*item->submenu(), depth + 1) : json()},
        });
    }
    return items;
}

std::string quotedTitle(const std::string& title) {
    if (title.size() <= kShownTitle) return "\"" + title + "\"";
    // Cut on a character boundary, so the reply stays valid UTF-8.
    auto end = kShownTitle;
    // title[end] is the first byte left out. If it continues a character, the cut would split that
    // character: with a two-byte character at bytes 79 and 80, end moves back to 79. The limit
    // counts bytes, not characters.
    while (end > 0 && (static_cast<unsigned char>(title[end]) & 0xC0) == 0x80)
        --end;
    return "\"" + title.substr(0, end) + "…\"";
}

// Returns at least one title or throws, which menuClickCommand() needs to end its walk with an
// item.
std::vector<std::string> titlePath(const json& request) {
    const auto* path = json_fields::member(request, "path");
    if (!path) throw RequestError("missing \"path\"");
    const auto wrong = "\"path\" must be a non-empty list of titles";
    if (!path->is_array() || path->empty()) throw RequestError(wrong);
    std::vector<std::string> titles;
    for (const auto& title : *path) {
        if (!title.is_string()) throw RequestError(wrong);
        titles.push_back(title.get<std::string>());
    }
    return titles;
}

// An empty result means an ordinary length, which describeStatusItems() then reports as a number.
std::string lengthName(double length) {
    if (length == StatusBar::squareLength) return "square";
    if (length == StatusBar::variableLength) return "variable";
    return {};
}

}  // namespace

// The pointer leads into the current session, so it must not be kept beyond that session's life.
// It is null when no session is current.
SessionAppServices* sessionAppServices() {
    auto* session = HeadlessSession::current();
    return session ? &session->impl().app : nullptr;
}

json menuCommand(HeadlessSession&, const json& request) {
    requireOnly(request, {});
    return {{"items", render(*statusMenu())}};
}

json menuClickCommand(HeadlessSession&, const json& request) {
    requireOnly(request, {"path"});
    const auto path = titlePath(request);
    auto menu = statusMenu();
    std::shared_ptr<MenuItem> item;
    // For the path File, Open, the first round finds File in the status menu; the second requires
    // File to be enabled and to have a submenu, then looks for Open there. The last item is
    // checked after the loop.
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i > 0) {
            if (!item->isEnabled())
                throw RequestError("item " + quotedTitle(item->title()) + " is disabled");
            menu = item->submenu();
            if (!menu) throw RequestError("item " + quotedTitle(item->title()) + " has no submenu");
        }
        // Comes before the search, since the delegate may add or rename items on opening.
        menu->prepareToOpen();
        item = menu->itemWithTitle(path[i]);
        if (!item) throw RequestError("no item " + quotedTitle(path[i]));
    }
    if (!item->isEnabled())
        throw RequestError("item " + quotedTitle(item->title()) + " is disabled");
    // A click that would run nothing is reported as an error instead of passing for a success.
    if (!item->action() || !item->action()->perform)
        throw RequestError("item " + quotedTitle(item->title()) + " has no action");
    item->performAction();
    return json::object();
}

json alertAnswersCommand(HeadlessSession& session, const json& request) {
    requireOnly(request, {"answers"});
    const auto* answers = json_fields::member(request, "answers");
    if (!answers) throw RequestError("missing \"answers\"");
    const auto wrong = "\"answers\" must be a list of button titles";
    if (!answers->is_array()) throw RequestError(wrong);
    // Collected in full before the assignment, so a wrong entry leaves the earlier answers
    // untouched. The new list replaces the old one, and an empty list clears it.
    std::deque<std::string> titles;
    for (const auto& answer : *answers) {
        if (!answer.is_string()) throw RequestError(wrong);
        titles.push_back(answer.get<std::string>());
    }
    session.impl().app.alertAnswers = std::move(titles);
    return json::object();
}

json describeStatusItems() {
    auto items = json::array();
    for (const auto& item : StatusBar::system().items()) {
        // An item without an image reports null for both the image name and its description.
        const auto& image = item->button().image();
        const auto name = lengthName(item->length());
        items.push_back({
            {"length", name.empty() ? json(item->length()) : json(name)},
            {"image", image ? json(image->symbolName()) : json()},
            {"accessibilityDescription", image ? json(image->accessibilityDescription()) : json()},
            {"menu", item->menu() != nullptr},
        });
    }
    return items;
}

}  // namespace pivora::platform
