// The headless session: the stand-in for the window server, the HID system and the user. It lives
// inside the application process, on the main run loop, and keeps the event taps, the HID
// devices and managers, the idle-time bookkeeping and what the application services leave for
// the user to see (status items, alerts, opened URLs). Everything in it is main-thread only.
//
// State directory: PIVORA_SESSION_DIR when set, else ~/.pivora-session. It holds "system.json",
// the system state that outlives a process (read when a service asks, once for all that a request
// asks of it), and one control socket per running application, "control-<pid>.sock" (mode 0600,
// removed at exit).
//
// Control protocol: one JSON object per line each way, at most 1 MiB a line (a longer line is
// answered with an error and the connection closed). A request is {"cmd": NAME, ...members}; the
// reply is {"ok": true, ...} or {"ok": false, "error": TEXT}. Requests are served on the main run
// loop one at a time, in order; a malformed line gets an error reply and the connection stays
// usable. Unknown members are errors, and a request is checked whole before anything changes.
// The commands, with their members and replies, are kSessionCommands below: a built-in command
// is served only when it is listed there, and `pivora-session --help` prints the list.
//
// Beside its socket each session keeps "control-<pid>.exe", a link to its executable, so that an
// application that has ended but is not yet reaped is still known by its bundle. A session that
// starts removes the sockets and links of processes that no longer exist (one killed outright
// leaves both behind).
//
// tools/pivora-session sends one request from the command line.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "PivoraPlatform/Event.hpp"
#include "PivoraPlatform/HIDDevice.hpp"

namespace pivora::platform {

// One command of the control protocol: its name, its members, and what it does and answers.
struct SessionCommand {
    std::string_view name;
    std::string_view members;  // empty: none
    std::string_view effect;
};

inline constexpr SessionCommand kSessionCommands[] = {
    {"hid.add",
     "ref (integer), properties (object of any values; default {}), elements (list of [usage "
     "page, usage] pairs; null or absent: the device cannot list them), usages (optional list of "
     "pairs: the device's top-level usages for \"DeviceUsagePage\" / \"DeviceUsage\" matching)",
     "A device arrives. Without usages they are derived from the elements: [13, 5] for any "
     "digitizer element (page 13); [1, 2] for X, Y, wheel (page 1, 0x30, 0x31, 0x38) or "
     "horizontal pan (page 12, 0x238); [1, 6] for keyboard keys (page 7) or a keyboard element "
     "[1, 6]. Each open manager whose tables match is told."},
    {"hid.remove", "ref", "The managers that were told of the device are told it left."},
    {"hid.value", "ref, page, usage, value (integer)",
     "Reaches the open managers that were told of the device and whose value tables match, while "
     "Input Monitoring is granted. Reply: delivered (how many managers got it)."},
    {"scroll",
     "fields (object from field number 0-255 to integer), doubles (field number to number)",
     "One scroll-wheel event through the enabled taps on the main run loop, in order. Reply: "
     "fields and doubles as the last tap left them, or dropped: true. Counts as input of type "
     "22."},
    {"input",
     "type (event-type number 1-31), secondsAgo (optional number from 0 to 1e9: the input "
     "happened that long ago)",
     "Input of that type for idle time."},
    {"tap.disable", "reason: \"timeout\" or \"user input\"",
     "Every enabled tap is switched off and then gets the matching notification (type -2 or -1). "
     "Reply: notified (how many)."},
    {"system",
     "any of accessibility, inputMonitoring (booleans), loginItem (\"notRegistered\", "
     "\"enabled\", \"requiresApproval\" or \"notFound\"), loginItemFailure (text or null: the "
     "localized description with which registering and unregistering the login item fail), "
     "hidOpenResult (the IOReturn every HID manager's open answers, as a 32-bit integer, or null "
     "for the system's own answer), gatekeeperRejects (boolean: the spctl stand-in rejects every "
     "bundle it assesses), tapCreateFails (boolean: creating an event tap fails even for a "
     "process trusted for Accessibility, as when the window server refuses it), "
     "globalPreferences (object merged into the global domain; a null value removes its key)",
     "Changes the system state, which outlives the process (system.json). Reply: the system "
     "state and globalPreferences."},
    {"state", "",
     "Reply: accessibility, inputMonitoring, prompts (shown, in order), loginItem, "
     "loginItemFailure, hidOpenResult, gatekeeperRejects, tapCreateFails, taps (in delivery "
     "order: enabled, scheduled, location, placement, listenOnly, mask), hidManagerOpen, "
     "devices (ref, properties, elements, usages, matched), idleSeconds (by event type seen), "
     "statusItems "
     "(length: \"square\", \"variable\" or points; image and accessibilityDescription, or null; "
     "menu: whether it has one), activationPolicy (\"regular\", \"accessory\", \"prohibited\" or "
     "null), activations (ignoringOtherApps, in order), alerts (message, informativeText, style, "
     "buttons, answer, in order), openedURLs (in order)."},
    {"menu", "",
     "Opens the first status item's menu (its delegate rebuilds it, as does each submenu's). "
     "Reply: items, each {title, enabled, checked, separator, toolTip, keyEquivalent, action, "
     "submenu}, toolTip and action null when absent, submenu the submenu's items or null."},
    {"menu.click", "path (non-empty list of titles from the top level down)",
     "Opens the menu, walks the path by exact title and performs the item's action with the item "
     "as sender, as a click does. A missing title, a disabled item or one without action is an "
     "error and nothing is performed."},
    {"alert.answers", "answers (list of button titles)",
     "The next alerts take these answers in turn (replacing those not yet used); an answer that "
     "names none of the alert's buttons leaves its default. Without answers an alert takes its "
     "first button."},
    {"quit", "",
     "Served once the application object exists: replies, then terminates the application "
     "normally on the next turn of the main loop. Before that, {\"ok\": false, \"error\": \"not "
     "available\"}."},
};

// The listed command called `name`, or null.
const SessionCommand* findSessionCommand(std::string_view name);

class HeadlessSession {
  public:
    // Answers a provided command: the reply's members ("ok" is added). An exception becomes the
    // error reply with its text.
    using CommandHandler = std::function<nlohmann::json(const nlohmann::json& request)>;

    // The session's state directory (see above), resolved from the environment now.
    static std::filesystem::path directory();

    // Starts this process's session on the main run loop and opens its control socket. Throws
    // std::runtime_error when a session already runs, the socket cannot be set up, or the state
    // directory is not the user's own or may be written by group or others (it is made 0700
    // when it does not exist yet).
    static HeadlessSession& start();
    // The running session, or null.
    static HeadlessSession* current();
    // Ends the running session: closes the socket and removes its file; taps and managers of the
    // session get nothing more. No effect when none runs.
    static void end();

    ~HeadlessSession();
    HeadlessSession(const HeadlessSession&) = delete;
    HeadlessSession& operator=(const HeadlessSession&) = delete;

    const std::filesystem::path& stateDirectory() const;
    const std::filesystem::path& socketPath() const;

    // One request line (without its line feed) and its reply line, as the socket serves them.
    std::string performLine(std::string_view line);
    // One parsed request and its reply.
    nlohmann::json perform(const nlohmann::json& request);
    // Lets later code answer "quit" (or a command of its own). False for a built-in command,
    // which cannot be replaced.
    bool provideCommand(const std::string& name, CommandHandler handler);

    // The commands' effects, for in-process use. False (nothing changed) for a ref in use or an
    // unknown ref.
    bool addDevice(std::int64_t ref, nlohmann::json properties,
                   std::optional<std::vector<HIDElement>> elements,
                   std::optional<std::vector<HIDElement>> usages = std::nullopt);
    bool removeDevice(std::int64_t ref);
    // Nothing for an unknown ref; else how many managers got the value.
    [[nodiscard]] std::optional<int> inputValue(std::int64_t ref, const HIDValue& value);
    // The device's reference while it is present, else null.
    HIDDeviceRef device(std::int64_t ref) const;
    // The event through the taps that want its type: as the last tap left it, or nothing when
    // one dropped it. Counts as input of its type.
    [[nodiscard]] std::optional<Event> postEvent(Event event);
    // Input of `type` that happened `ago` before now.
    void noteInput(EventType type, std::chrono::nanoseconds ago = {});
    // `reason` is tapDisabledByTimeout or tapDisabledByUserInput. Returns how many taps got it.
    int disableTaps(EventType reason);
    // The control socket's file name for `pid`: "control-<pid>.sock".
    static std::string socketName(int pid);
    // socketName(pid) gives the pid; any other name gives nothing.
    [[nodiscard]] static std::optional<int> socketOwner(const std::string& fileName);
    // The executable link's file name for `pid`.
    static std::string executableLinkName(int pid);

    // The reply of "state" (without "ok").
    nlohmann::json state() const;

    // The taps, devices and idle times, for the platform services built on the session.
    struct Impl;
    Impl& impl() { return *impl_; }

  private:
    HeadlessSession();
    std::unique_ptr<Impl> impl_;
};

}  // namespace pivora::platform
