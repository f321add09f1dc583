// One item of a menu: a title with an action, a separator, or a title that opens a submenu. The
// action is a callable that gets the item as its sender, with the name it is known by; the
// target is only recorded (the callable already knows whom it serves). Main-thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace pivora::platform {

class Menu;

class MenuItem {
  public:
    struct Action {
        std::string name;  // "toggleEnabled", "terminate:", ...
        std::function<void(MenuItem& sender)> perform;
    };
    // A check mark, none, or a dash.
    enum class State { off, on, mixed };
    // Modifier keys of a key equivalent.
    using ModifierFlags = std::uint64_t;
    static constexpr ModifierFlags shift = 1u << 17;
    static constexpr ModifierFlags control = 1u << 18;
    static constexpr ModifierFlags option = 1u << 19;
    static constexpr ModifierFlags command = 1u << 20;

    // An enabled item without state; its key equivalent (if any) takes the command key.
    static std::shared_ptr<MenuItem> create(std::string title,
                                            std::optional<Action> action = std::nullopt,
                                            std::string keyEquivalent = {});
    // A separator line: no title, never enabled, nothing to perform.
    static std::shared_ptr<MenuItem> separator();

    MenuItem(const MenuItem&) = delete;
    MenuItem& operator=(const MenuItem&) = delete;

    bool isSeparatorItem() const { return separator_; }

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    const std::optional<Action>& action() const { return action_; }
    void setAction(std::optional<Action> action) { action_ = std::move(action); }
    // The object the action is meant for, not retained; null stands for the application.
    const void* target() const { return target_; }
    void setTarget(const void* target) { target_ = target; }
    State state() const { return state_; }
    void setState(State state) { state_ = state; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    const std::optional<std::string>& toolTip() const { return toolTip_; }
    void setToolTip(std::optional<std::string> toolTip) { toolTip_ = std::move(toolTip); }
    const std::string& keyEquivalent() const { return keyEquivalent_; }
    void setKeyEquivalent(std::string key) { keyEquivalent_ = std::move(key); }
    ModifierFlags keyEquivalentModifierMask() const { return modifiers_; }
    void setKeyEquivalentModifierMask(ModifierFlags mask) { modifiers_ = mask; }
    const std::shared_ptr<Menu>& submenu() const { return submenu_; }
    void setSubmenu(std::shared_ptr<Menu> submenu) { submenu_ = std::move(submenu); }
    // Any value the owner attaches (the override items carry a list of two strings).
    const nlohmann::json& representedObject() const { return representedObject_; }
    void setRepresentedObject(nlohmann::json value) { representedObject_ = std::move(value); }

    // Performs the action with this item as sender, as a click does. False, and nothing is
    // performed, for a disabled item or one without action.
    bool performAction();

  private:
    // clang-tidy 14 takes the defaulted constructor for noexcept; it is not, nor need it be.
    MenuItem() = default;  // NOLINT(bugprone-exception-escape)

    bool separator_ = false;
    std::string title_;
    std::optional<Action> action_;
    const void* target_ = nullptr;
    State state_ = State::off;
    bool enabled_ = true;
    std::optional<std::string> toolTip_;
    std::string keyEquivalent_;
    ModifierFlags modifiers_ = command;
    std::shared_ptr<Menu> submenu_;
    nlohmann::json representedObject_;
};

}  // namespace pivora::platform
